#pragma once

#include <QObject>

// What a launch choice remembered for a product does ("Viac sa nepýtať").
// The database stores its number.
namespace RememberedChoice {
Q_NAMESPACE

enum AutoConfirmation {
    None = 0,
    Remember = 1,        // remembered: run the current version
    RememberOffline = 2, // remembered: run offline
};
Q_ENUM_NS(AutoConfirmation)

} // namespace RememberedChoice
