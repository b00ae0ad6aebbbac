#pragma once

#include <QString>

class IoConnection;

// Opens byte connections to an address.
class IoClient
{
public:
    virtual ~IoClient() = default;
    virtual void setAddress(const QString& address) = 0;
    virtual QString address() const = 0;
    // A new connection owned by the caller, or null when nobody serves the
    // address yet.
    virtual IoConnection* connect() = 0;
};
