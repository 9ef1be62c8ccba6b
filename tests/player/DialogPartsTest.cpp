#include "player/CurrentDirectory.h"
#include "player/DialogFilter.h"
#include "player/FrmOpenDlg.h"
#include "player/QtCommonDialog.h"
#include "player/QtWarningBox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Runs answer on the modal window the code under test opens, once it is up,
// and closes the window if answer left it open (a failed check), so that the
// code under test returns.
void AnswerModalWindow(std::function<void(QWidget*)> answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (QPointer<QWidget> modal = QApplication::activeModalWidget()) {
      poll->stop();
      poll->deleteLater();
      answer(modal);
      if (modal && modal->isVisible()) modal->close();
    }
  });
  poll->start(10);
}

// Restores the current directory after a test that changes it.
struct CurrentDirectoryGuard {
  std::filesystem::path saved = std::filesystem::current_path();
  ~CurrentDirectoryGuard() { std::filesystem::current_path(saved); }
};

}  // namespace

TEST(DialogFilter, KeepsTheDescriptionAndMatchesPatternsInAnyCase) {
  const QStringList filters = player::NameFiltersFrom(QStringLiteral("MIDI-Datei (*.mid)|*.mid"));
  ASSERT_EQ(filters, QStringList{QStringLiteral("MIDI-Datei (*.mid) (*.[mM][iI][dD])")});

  // Matched as strictly as any dialog could: with regard to case.
  const QRegularExpression pattern = QRegularExpression::fromWildcard(
      QStringLiteral("*.[mM][iI][dD]"), Qt::CaseSensitive);
  const struct {
    const char* name;
    bool matches;
  } names[] = {{"song.mid", true}, {"SONG.MID", true}, {"Song.Mid", true},
               {"song.midi", false}, {"song.txt", false}, {"mid", false}};
  for (const auto& n : names)
    EXPECT_EQ(pattern.match(QString::fromLatin1(n.name)).hasMatch(), n.matches) << n.name;
}

TEST(DialogFilter, ReadsSeveralPairsAndSkipsIncompleteOnes) {
  const struct {
    const char* filter;
    QStringList nameFilters;
  } cases[] = {
      {"", {}},
      {"Alles", {}},
      {"MIDI|*.mid;*.RMI|Alle Dateien|*.*",
       {"MIDI (*.[mM][iI][dD] *.[rR][mM][iI])", "Alle Dateien (*.*)"}},
      {"Liste|[ab]*.txt", {"Liste ([ab]*.txt)"}},
      {"Leer||MIDI|*.mid", {"MIDI (*.[mM][iI][dD])"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(player::NameFiltersFrom(QString::fromLatin1(c.filter)), c.nameFilters) << c.filter;
}

TEST(CurrentDirectory, DriveLettersFailQuietlyAndChangeNothing) {
  CurrentDirectoryGuard guard;
  const auto before = std::filesystem::current_path();
  EXPECT_FALSE(player::ChDrive("J:"));
  EXPECT_FALSE(player::ChDir("J:\\MIDIPOOL"));
  EXPECT_FALSE(player::ChDir(before / "no such folder"));
  EXPECT_EQ(std::filesystem::current_path(), before);

  QTemporaryDir folder;
  ASSERT_TRUE(player::ChDir(folder.path().toStdString()));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(folder.path().toStdString()));
}

TEST(FrmOpenDlg, IsLoadedHiddenOnFirstUseAndUnloadedOnRequest) {
  const auto hostWindow = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("frmOpenDlg")) return w;
    return static_cast<QWidget*>(nullptr);
  };
  player::FrmOpenDlg frmOpenDlg;
  frmOpenDlg.Unload();  // never loaded: nothing happens
  EXPECT_FALSE(frmOpenDlg.isLoaded());
  EXPECT_EQ(hostWindow(), nullptr);

  player::CommonDialog& first = frmOpenDlg.dlgOpenFile();
  EXPECT_TRUE(frmOpenDlg.isLoaded());
  QWidget* form = hostWindow();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Form2");
  EXPECT_EQ(form->size(), QSize(312, 213));
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(&frmOpenDlg.dlgOpenFile(), &first);

  frmOpenDlg.Unload();
  EXPECT_FALSE(frmOpenDlg.isLoaded());
  EXPECT_EQ(hostWindow(), nullptr);
}

TEST(QtCommonDialog, StartsInTheCurrentDirectoryAndHandsBackTheFullPath) {
  CurrentDirectoryGuard guard;
  QTemporaryDir folder;
  std::filesystem::current_path(folder.path().toStdString());

  player::QtCommonDialog dialog;
  dialog.setFilter(QStringLiteral("MIDI-Datei (*.mid)|*.mid"));
  dialog.setFilterIndex(1);
  dialog.setFlags(0);
  dialog.setCancelError(true);
  dialog.setFileName(QString());

  QString startDirectory;
  QStringList shownFilters;
  QString shownDescription;
  AnswerModalWindow([&](QWidget* modal) {
    auto* fileDialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(fileDialog, nullptr);
    startDirectory = fileDialog->directory().absolutePath();
    shownFilters = fileDialog->nameFilters();
    if (auto* types = fileDialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
      shownDescription = types->currentText();
    fileDialog->selectFile(QStringLiteral("not there yet.mid"));
    static_cast<QDialog*>(fileDialog)->accept();
  });
  dialog.ShowOpen();

  EXPECT_EQ(startDirectory, QDir(folder.path()).absolutePath());
  EXPECT_EQ(shownFilters, QStringList{QStringLiteral("MIDI-Datei (*.mid) (*.[mM][iI][dD])")});
  EXPECT_EQ(shownDescription, "MIDI-Datei (*.mid)") << "the patterns that match any case stay hidden";
  // With no flags, a name that does not exist yet is handed back too.
  EXPECT_EQ(dialog.FileName(), QDir(folder.path()).absoluteFilePath(QStringLiteral("not there yet.mid")));
}

TEST(QtCommonDialog, ACancelRaisesItsNumberOnlyWhenAskedTo) {
  for (bool cancelError : {true, false}) {
    player::QtCommonDialog dialog;
    dialog.setCancelError(cancelError);
    dialog.setFileName(QStringLiteral("before.mid"));
    AnswerModalWindow([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    if (cancelError) {
      try {
        dialog.ShowOpen();
        ADD_FAILURE() << "a cancel must raise an error";
      } catch (const player::CommonDialogError& error) {
        EXPECT_EQ(error.number(), 32755);
      }
    } else {
      EXPECT_NO_THROW(dialog.ShowOpen());
      EXPECT_EQ(dialog.FileName(), "before.mid");
    }
  }
}

TEST(QtWarningBox, ShowsTheTextWithOneOkButtonAndTheWarningIcon) {
  QApplication::setApplicationDisplayName(QStringLiteral("midiplayer"));
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  AnswerModalWindow([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    box->button(QMessageBox::Ok)->click();
  });
  player::QtWarningBox().Warn(QStringLiteral(u"Ungültiger Dateiname."));

  EXPECT_EQ(title, "midiplayer");
  EXPECT_EQ(text, QStringLiteral(u"Ungültiger Dateiname."));
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}
