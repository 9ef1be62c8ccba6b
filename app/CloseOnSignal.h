#pragma once

class QWidget;

// Turns SIGTERM, SIGINT and SIGHUP into an ordinary close of the window, so
// that a system shutting down or a closed terminal still saves the settings.
void closeOnTerminationSignals(QWidget& window);
