#pragma once

#include "ioclient.h"

// Opens the named pipe "\\.\pipe\<address>" served by a product.
class Win32NamedPipeClient : public IoClient
{
public:
    Win32NamedPipeClient() = default;

    // Refuses an address that cannot name a pipe with std::invalid_argument
    // ("Invalid address"); address and pipe path then keep their values.
    void setAddress(const QString& address) override;
    QString address() const override;
    // Null when no pipe of that name exists; waits while every instance of
    // the pipe is busy. Other failures throw Win32Exception.
    IoConnection* connect() override;

private:
    QString m_address;
    QString m_pipePath;
};

// "\\.\pipe\" followed by the address; an address containing "/" or "\" is
// refused with std::invalid_argument.
QString makePipePath(const QString& address);
