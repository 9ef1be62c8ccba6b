#include "QtCommonDialog.h"

#include "DialogFilter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace player {

void QtCommonDialog::ShowOpen() {
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDirectory(QDir::currentPath());

  const QStringList nameFilters = NameFiltersFrom(filter_);
  if (!nameFilters.isEmpty()) {
    dialog.setNameFilters(nameFilters);
    if (filterIndex_ >= 1 && filterIndex_ <= nameFilters.size())
      dialog.selectNameFilter(nameFilters[filterIndex_ - 1]);
  }
  if (!fileName_.isEmpty()) dialog.selectFile(fileName_);

  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    fileName_ = QDir::toNativeSeparators(dialog.selectedFiles().first());
  } else if (cancelError_) {
    throw CommonDialogError(cdlCancel, "the open-file dialog was cancelled");
  }
}

}  // namespace player
