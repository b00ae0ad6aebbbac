#pragma once

class QApplication;

// The launcher's start-up gives the application its names, icon and look in
// two steps (a setting of its own stands between them); the tools that show
// the launcher's windows outside the launcher call both, in this order.

// The organisation's and the application's names (which also name the
// settings' places).
void applyLauncherNames();

// The version, the window icon and the look of the windows: Fusion without
// the desktop's settings, the Source Sans 3 fonts, the style sheet kvo.css and
// the palette.
void applyLauncherLook(QApplication& app);
