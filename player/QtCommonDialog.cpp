#include "QtCommonDialog.h"

#include "DialogFilter.h"
#include "InstalledSongs.h"
#include "settings/ExecutableLocation.h"

#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QUrl>

namespace player {
namespace {

// An installed program's current directory is its bin folder, which holds no
// songs: the dialog offers the installed demo songs as a place in its side
// bar and, where it would otherwise show that bin folder, starts in them.
void OfferInstalledSongs(QFileDialog& dialog) {
  const std::filesystem::path exeFolder = settings::executableFolder();
  const std::filesystem::path songs = InstalledSongsFolder(exeFolder);
  if (songs.empty()) return;
  const QString songsFolder = QString::fromStdString(songs.string());
  QList<QUrl> places = dialog.sidebarUrls();
  places << QUrl::fromLocalFile(songsFolder);
  dialog.setSidebarUrls(places);
  std::error_code error;
  if (std::filesystem::equivalent(std::filesystem::current_path(error), exeFolder, error))
    dialog.setDirectory(songsFolder);
}

// The dialog reads double quotes in its name box as quoting several names
// ("a" "b"), so a name that holds them comes back cut to a piece. The window
// asks for one file: the name box holds it as typed. A name picked in the
// list is written there too, but the dialog then also selects the files its
// pieces name (picking 'a "b" c.mid' beside a file 'b' writes both, quoted):
// where the box names no file, the file picked last is the one.
QString ChosenFile(const QFileDialog& dialog) {
  const QString chosen = dialog.selectedFiles().value(0);
  const auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!nameBox || !nameBox->text().contains(u'"')) return chosen;
  QString typed = nameBox->text();
  if (typed.startsWith(QStringLiteral("~/"))) typed.replace(0, 1, QDir::homePath());
  const QString whole = QDir::cleanPath(dialog.directory().absoluteFilePath(typed));
  if (QFileInfo::exists(whole)) return whole;
  const auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
  const auto* model = dialog.findChild<QFileSystemModel*>();
  if (list && model && list->currentIndex().isValid()) {
    const QString picked = model->filePath(list->currentIndex());
    if (QFileInfo(picked).fileName().contains(u'"') && QFileInfo::exists(picked)) return picked;
  }
  return whole;
}

}  // namespace

void QtCommonDialog::ShowOpen() {
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDirectory(QDir::currentPath());
  OfferInstalledSongs(dialog);

  const QStringList nameFilters = NameFiltersFrom(filter_);
  if (!nameFilters.isEmpty()) {
    dialog.setNameFilters(nameFilters);
    if (filterIndex_ >= 1 && filterIndex_ <= nameFilters.size())
      dialog.selectNameFilter(nameFilters[filterIndex_ - 1]);
  }
  if (!fileName_.isEmpty()) dialog.selectFile(fileName_);

  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    fileName_ = QDir::toNativeSeparators(ChosenFile(dialog));
  } else if (cancelError_) {
    throw CommonDialogError(cdlCancel, "the open-file dialog was cancelled");
  }
}

}  // namespace player
