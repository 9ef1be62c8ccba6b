/*
 * Creates window and dialog together on first request and returns that same dialog until Unload,
 * which invalidates the reference.
 */
#include "FrmOpenDlg.h"

#include <QWidget>

namespace player {

// Defined here because destroying form_ needs the complete QWidget.
FrmOpenDlg::FrmOpenDlg() = default;
FrmOpenDlg::~FrmOpenDlg() = default;

CommonDialog& FrmOpenDlg::dlgOpenFile() {
  if (!form_) {
    form_ = std::make_unique<QWidget>();
    form_->setObjectName(QStringLiteral("frmOpenDlg"));
    form_->setWindowTitle(QStringLiteral("Form2"));
    form_->resize(4680 / 15, 3195 / 15);  // twips, at 15 twips a pixel
    dialog_ = std::make_unique<QtCommonDialog>();
  }
  return *dialog_;
}

void FrmOpenDlg::Unload() {
  dialog_.reset();
  form_.reset();
}

}  // namespace player
