/*
 * Drives the player's dialogs, warning box and folder helpers, mostly through real Qt windows, and
 * checks what they hand back. ShowOpen and Warn do not return until their window closes, so a test
 * first queues its answer with AnswerModalWindow; a timer then runs that answer while the window
 * is up, and captured locals carry what it saw back to the test. The current directory, the
 * translators and the executable path belong to the whole process, so tests that change them reset
 * them before the next one.
 */
#include "player/CurrentDirectory.h"
#include "player/DialogFilter.h"
#include "player/FrmOpenDlg.h"
#include "player/InstalledSongs.h"
#include "player/QtCommonDialog.h"
#include "player/QtTranslations.h"
#include "player/QtWarningBox.h"
#include "settings/ExecutableLocation.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>

namespace {

// Runs answer on the modal window the code under test opens, once it is up,
// and closes the window if answer left it open (a failed check), so that the
// code under test returns.
void AnswerModalWindow(std::function<void(QWidget*)> answer) {
  // Returns at once, so it must be called before the call that opens the window. The timer lives
  // on the heap because it outlasts this function, and it fires only when the opened window runs
  // the event loop. Answers may capture the test's locals by reference, as long as the window
  // opens while those are in scope.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    // The answer may lead to the window's deletion; QPointer then turns null and the check after
    // the answer skips it.
    if (QPointer<QWidget> modal = QApplication::activeModalWidget()) {
      // Stopped before the answer runs, because an answer may itself run the event loop, as
      // PickInList does while it waits. A further timeout would then give the same answer a second
      // time.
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
  // Read when the guard is created, so the guard must stand before the first change of directory.
  std::filesystem::path saved = std::filesystem::current_path();
  ~CurrentDirectoryGuard() { std::filesystem::current_path(saved); }
};

}  // namespace

TEST(DialogFilter, KeepsTheDescriptionAndMatchesPatternsInAnyCase) {
  // The description keeps its own "(*.mid)", and the pattern follows in a second pair of
  // parentheses with each letter spelled in both cases: mid becomes [mM][iI][dD].
  const QStringList filters = player::NameFiltersFrom(QStringLiteral("MIDI-Datei (*.mid)|*.mid"));
  ASSERT_EQ(filters, QStringList{QStringLiteral("MIDI-Datei (*.mid) (*.[mM][iI][dD])")});

  // Matched as strictly as any dialog could: with regard to case.
  const QRegularExpression pattern = QRegularExpression::fromWildcard(
      QStringLiteral("*.[mM][iI][dD]"), Qt::CaseSensitive);
  // The wildcard must match the whole name: "song.midi" fails for its extra letter and "mid" for
  // its lack of a dot.
  const struct {
    const char* name;
    bool matches;
  } names[] = {{"song.mid", true}, {"SONG.MID", true}, {"Song.Mid", true},
               {"song.midi", false}, {"song.txt", false}, {"mid", false}};
  for (const auto& n : names)
    EXPECT_EQ(pattern.match(QString::fromLatin1(n.name)).hasMatch(), n.matches) << n.name;
}

TEST(DialogFilter, ReadsSeveralPairsAndSkipsIncompleteOnes) {
  // The text is read as description and pattern in turn. "Alles" has no pattern and gives nothing;
  // "Leer" has an empty one and is dropped, yet the pair after it is still read in step.
  // Semicolons between patterns become spaces. A pattern that already holds brackets, [ab]*.txt,
  // is left as it is, and *.* has no letters to spell out.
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
  // Failure is reported by the return value alone; the current directory is compared afterwards to
  // show that none of the three calls moved it.
  EXPECT_FALSE(player::ChDrive("J:"));
  EXPECT_FALSE(player::ChDir("J:\\MIDIPOOL"));
  EXPECT_FALSE(player::ChDir(before / "no such folder"));
  EXPECT_EQ(std::filesystem::current_path(), before);

  QTemporaryDir folder;
  ASSERT_TRUE(player::ChDir(folder.path().toStdString()));
  // The system reports the current directory with symbolic links resolved, so the temporary
  // folder's path is resolved too before they are compared.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(folder.path().toStdString()));
}

TEST(FrmOpenDlg, IsLoadedHiddenOnFirstUseAndUnloadedOnRequest) {
  // Looks the form up by object name among all top-level widgets, which finds it although it is
  // hidden, and gives null when it does not exist.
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
  // A second request must return the same dialog, not load the form again.
  EXPECT_EQ(&frmOpenDlg.dlgOpenFile(), &first);

  frmOpenDlg.Unload();
  EXPECT_FALSE(frmOpenDlg.isLoaded());
  // Checked with no event loop run in between, so Unload has to destroy the form at once; a
  // deletion left to the event loop would still be found here.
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
    // A failed ASSERT leaves only this lambda. AnswerModalWindow then closes the window, and the
    // test goes on to the checks after ShowOpen.
    ASSERT_NE(fileDialog, nullptr);
    startDirectory = fileDialog->directory().absolutePath();
    shownFilters = fileDialog->nameFilters();
    // This is the object name inside Qt's own dialog. If no such box is found, the description
    // stays empty and the comparison below fails.
    if (auto* types = fileDialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
      shownDescription = types->currentText();
    fileDialog->selectFile(QStringLiteral("not there yet.mid"));
    // QFileDialog makes accept protected while QDialog has it public, hence the cast. The function
    // is virtual, so the file dialog's own version still runs.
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
    // A name set beforehand tells a cancel that leaves the name alone from one that clears it.
    dialog.setFileName(QStringLiteral("before.mid"));
    AnswerModalWindow([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    if (cancelError) {
      // Caught by hand because the error's number is checked, not just its type.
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

TEST(QtTranslations, TheOpenDialogSpeaksTheUsersLanguage) {
  // Qt's own words on the dialog: its Cancel button and its size column.
  const auto dialogWords = [] {
    // Opens a new dialog on each call, so that its words are looked up with the translators
    // installed at that moment. The two words come back joined, as in "Cancel|Size".
    QStringList words;
    player::QtCommonDialog dialog;
    dialog.setCancelError(false);
    AnswerModalWindow([&](QWidget* modal) {
      auto* buttons = modal->findChild<QDialogButtonBox*>();
      auto* details = modal->findChild<QTreeView*>(QStringLiteral("treeView"));
      ASSERT_TRUE(buttons && details);
      words << buttons->button(QDialogButtonBox::Cancel)->text()
            << details->model()->headerData(1, Qt::Horizontal).toString();
      qobject_cast<QDialog*>(modal)->reject();
    });
    dialog.ShowOpen();
    return words.join(u'|').toStdString();
  };
  // Read before any translation is installed. The test stops if these words are not English, since
  // the last case expects them back unchanged.
  const std::string english = dialogWords();
  ASSERT_EQ(english, "Cancel|Size");

  const struct {
    const char* locale;
    bool installed;
    std::string words;
  } cases[] = {
      {"de_DE", true, "Abbrechen|Größe"},
      {"fr_FR", true, "Annuler|Taille"},
      // No translation of Qt's: its words stay English.
      {"eo", false, english},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player::InstallQtTranslations(QLocale(QString::fromLatin1(c.locale))), c.installed)
        << c.locale;
    EXPECT_EQ(dialogWords(), c.words) << c.locale;
    // Without this, one case's translator would still be in place for the next, and the last case
    // would show French words instead of English. The translators are found as children of the
    // application, so InstallQtTranslations must keep making it their parent. findChildren returns
    // a separate list, so deleting a child does not disturb the loop.
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
}

TEST(QtWarningBox, ShowsTheTextWithOneOkButtonAndTheWarningIcon) {
  // The title expected below is this display name, so the test sets it itself.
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
    // Clicked last: the click ends the box, so everything the test compares has to be copied out
    // before it.
    box->button(QMessageBox::Ok)->click();
  });
  player::QtWarningBox().Warn(QStringLiteral(u"Ungültiger Dateiname."));

  EXPECT_EQ(title, "midiplayer");
  EXPECT_EQ(text, QStringLiteral(u"Ungültiger Dateiname."));
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

namespace {

// Clicks a file in the dialog's list, once the dialog has read its folder.
void PickInList(QFileDialog* dialog, const QString& path) {
  auto* model = dialog->findChild<QFileSystemModel*>();
  auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_TRUE(model && list);
  // The model reads the folder in the background, and a path has no valid index until its entry
  // has arrived. qWait keeps the event loop running meanwhile; the loop gives up after 500 waits
  // of 10 ms, about 5 seconds.
  for (int waited = 0; waited < 5000 && !model->index(path).isValid(); waited += 10) QTest::qWait(10);
  ASSERT_TRUE(model->index(path).isValid()) << "the dialog lists the file";
  // Makes the entry current directly instead of sending mouse events, so it does not depend on
  // where the list draws it.
  list->setCurrentIndex(model->index(path));
}

}  // namespace

TEST(QtCommonDialog, ANameWithDoubleQuotesComesBackWholeTypedOrPicked) {
  CurrentDirectoryGuard guard;
  TempFolder folder;
  folder.write("a \"b\" c.mid", "x");
  folder.write("b", "x");  // what the dialog's own reading of the quotes gives
  std::filesystem::current_path(folder.path());
  const QString wanted = QString::fromStdString((folder.path() / "a \"b\" c.mid").string());

  enum class How { Typed, Picked, PickedAndQuoted };
  // Each way gets a new dialog, so no name or selection carries over, and all three must give the
  // same full path.
  for (How how : {How::Typed, How::Picked, How::PickedAndQuoted}) {
    player::QtCommonDialog dialog;
    dialog.setFilter(QStringLiteral("MIDI-Datei (*.mid)|*.mid"));
    dialog.setFilterIndex(1);
    AnswerModalWindow([&](QWidget* modal) {
      auto* fileDialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(fileDialog, nullptr);
      auto* nameBox = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (how == How::Typed) {
        // As a user types: into the box, which has the focus. An unfocused box
        // takes the names the dialog selects from what it reads in the box.
        fileDialog->activateWindow();
        nameBox->setFocus();
        // Focus may arrive only after some events, so this retries for a while. On failure it
        // leaves the lambda before any name is typed.
        QTRY_VERIFY(nameBox->hasFocus());
        nameBox->setText(QStringLiteral("a \"b\" c.mid"));
      } else {
        PickInList(fileDialog, wanted);
        // Seen on a busy machine: the dialog also selected the file its
        // reading of the picked name's quotes gives, and wrote both, quoted.
        if (how == How::PickedAndQuoted) nameBox->setText(QStringLiteral("\"a \"b\" c.mid\" \"b\""));
      }
      static_cast<QDialog*>(fileDialog)->accept();
    });
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName().toStdString(), wanted.toStdString()) << static_cast<int>(how);
  }
}

// An installed program: <prefix>/bin/midiplayer, its songs in
// <prefix>/share/midiplayer/songs.
TEST(InstalledSongs, AreOfferedWhereTheProgramsFolderHoldsNoSongs) {
  TempFolder prefix;
  const auto bin = prefix.path() / "bin";
  const auto songs = prefix.path() / "share" / "midiplayer" / "songs";
  std::filesystem::create_directories(bin);
  // An empty path means that there is no songs folder to offer.
  EXPECT_EQ(player::InstalledSongsFolder(bin), std::filesystem::path()) << "no songs folder";
  std::filesystem::create_directories(songs);
  EXPECT_EQ(player::InstalledSongsFolder(bin), songs);
  // One song beside the program is enough to turn the installed folder down, and its upper-case
  // extension counts as well.
  prefix.write("bin/DEMO.MID", "x");
  EXPECT_EQ(player::InstalledSongsFolder(bin), std::filesystem::path())
      << "a build folder has its songs beside the program";
}

TEST(QtCommonDialog, AnInstalledProgramsDialogStartsInItsSongsAndOffersThemAsAPlace) {
  CurrentDirectoryGuard guard;
  TempFolder prefix;
  std::filesystem::create_directories(prefix.path() / "bin");
  std::filesystem::create_directories(prefix.path() / "share" / "midiplayer" / "songs");
  std::filesystem::create_directories(prefix.path() / "elsewhere");
  // Makes <prefix>/bin the program's folder for the dialog. No file is created at this path; only
  // its place in the tree matters.
  settings::setExecutablePath(prefix.path() / "bin" / "midiplayer");
  const QString songs =
      QString::fromStdString((prefix.path() / "share" / "midiplayer" / "songs").string());

  // Started from the program's own folder, the dialog opens in the installed songs; from any other
  // folder it stays there. The songs are offered in the sidebar in both cases.
  const struct {
    const char* current;
    QString start;
  } cases[] = {
      {"bin", songs},
      {"elsewhere", QString::fromStdString((prefix.path() / "elsewhere").string())},
  };
  for (const auto& c : cases) {
    std::filesystem::current_path(prefix.path() / c.current);
    QString start;
    QList<QUrl> places;
    AnswerModalWindow([&](QWidget* modal) {
      auto* fileDialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(fileDialog, nullptr);
      start = fileDialog->directory().absolutePath();
      places = fileDialog->sidebarUrls();
      // Cancelled without setCancelError, so the test also relies on a new dialog not raising an
      // error for a cancel.
      static_cast<QDialog*>(fileDialog)->reject();
    });
    player::QtCommonDialog dialog;
    dialog.ShowOpen();
    EXPECT_EQ(start, c.start) << c.current;
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(songs))) << c.current;
  }
  // The path is process-wide and the temporary folder is about to go, so later tests must not find
  // it still set.
  settings::setExecutablePath({});
}

TEST(QtWarningBox, StandsOverItsOwnerEvenWhenNoWindowIsActive) {
  QWidget window;
  window.show();
  // With no active window to fall back on, the parent seen below can only come from setOwner.
  ASSERT_EQ(QApplication::activeWindow(), nullptr) << "the offscreen window is not activated";
  QWidget* parent = nullptr;
  AnswerModalWindow([&](QWidget* modal) {
    // Read before the click, while the box is still open.
    parent = modal->parentWidget();
    qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
  });
  player::QtWarningBox box;
  box.setOwner(&window);
  box.Warn(QStringLiteral(u"Ungültiger Dateiname."));
  EXPECT_EQ(parent, &window);
}
