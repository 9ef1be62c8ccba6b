#pragma once

#include "DialogHost.h"
#include "QtCommonDialog.h"

#include <memory>

class QWidget;

namespace player {

// The hidden window "Form2" that carries the open-file dialog: created on
// the first use of the dialog, never shown, destroyed by Unload.
class FrmOpenDlg : public DialogHost {
public:
  FrmOpenDlg();
  ~FrmOpenDlg() override;

  CommonDialog& dlgOpenFile() override;
  void Unload() override;
  bool isLoaded() const { return form_ != nullptr; }

private:
  std::unique_ptr<QWidget> form_;
  std::unique_ptr<QtCommonDialog> dialog_;
};

}  // namespace player
