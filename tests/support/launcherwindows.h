#pragma once

// The launcher's windows on a test's X server, told apart as a user tells
// them: by their titles, and by their sizes where several share one.

#include <QString>

#include "xserver.h"

namespace launcherwindows {

const QString kMainTitle = QStringLiteral("Movanta 2");
const QString kLaunchTitle = QStringLiteral("Spustenie aplikácie");
const QString kCredentialsTitle = QStringLiteral("Požadované overenie");

// The splash, the choice dialog and the progress dialog all carry the title
// "Movanta 2". The progress dialog is at least 930 pixels wide; the choice
// dialog is narrower but at least 730 (750 x 520 for the tests' products,
// 730 x 500 before its margins are added); the splash is much smaller.
enum class Kind { Splash, Choice, Progress, LaunchMessage, Credentials, Other };

inline Kind kind(const XServer::Window& window)
{
    if (window.name == kMainTitle) {
        if (window.size.width() >= 930)
            return Kind::Progress;
        if (window.size.width() >= 730)
            return Kind::Choice;
        return Kind::Splash;
    }
    if (window.name == kLaunchTitle)
        return Kind::LaunchMessage;
    if (window.name == kCredentialsTitle)
        return Kind::Credentials;
    return Kind::Other;
}

inline const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Splash: return "splash";
    case Kind::Choice: return "choice";
    case Kind::Progress: return "progress";
    case Kind::LaunchMessage: return "launch message";
    case Kind::Credentials: return "credentials";
    case Kind::Other: break;
    }
    return "other";
}

} // namespace launcherwindows
