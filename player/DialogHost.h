#pragma once

namespace player {

class CommonDialog;

// The hidden window that carries the open-file dialog. It is loaded on first
// use of the dialog and stays hidden.
class DialogHost {
public:
  virtual ~DialogHost() = default;

  // Loads the host, hidden, if it is not loaded yet.
  virtual CommonDialog& dlgOpenFile() = 0;
  // Does nothing when the host was never loaded.
  virtual void Unload() = 0;
};

}  // namespace player
