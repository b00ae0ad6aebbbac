/*
 * Builds a pipe path from a product's address and opens it, retrying the open after a wait
 * whenever every instance of the pipe is busy.
 */
#include "win32namedpipeclient.h"

#include "win32exception.h"
#include "win32namedpipeconnection.h"

#include "platform/lasterror.h"
#include "platform/namedpipe.h"

#include <QDir>

#include <stdexcept>

QString makePipePath(const QString& address)
{
    // Only the two separators are refused, so the address always stays one name below the pipe
    // prefix.
    if (address.contains(QLatin1Char('/')) || address.contains(QLatin1Char('\\')))
        throw std::invalid_argument("Illegal character '/' or '\\' in address");
    return QDir::toNativeSeparators(QStringLiteral("\\\\.\\pipe\\") + address);
}

void Win32NamedPipeClient::setAddress(const QString& address)
{
    try {
        const QString pipePath = makePipePath(address);
        m_pipePath = pipePath;
        m_address = address;
    } catch (...) {
        // Every exception from makePipePath, of whatever type, comes out as the one "Invalid
        // address" error.
        throw std::invalid_argument("Invalid address");
    }
}

QString Win32NamedPipeClient::address() const
{
    return m_address;
}

IoConnection* Win32NamedPipeClient::connect()
{
    for (;;) {
        platform::NamedPipeHandle handle = nullptr;
        switch (platform::openNamedPipe(m_pipePath, &handle)) {
        case platform::PipeStatus::Ok:
            return new Win32NamedPipeConnection(handle);
        case platform::PipeStatus::NotFound:
            // The product has not created its pipe yet; the caller polls.
            return nullptr;
        case platform::PipeStatus::Busy:
            // A successful wait sends the loop back to the open; a failed wait throws with the
            // thread's last error.
            if (!platform::waitNamedPipe(m_pipePath, 0))
                throw Win32Exception();
            break;
        default:
            throw Win32Exception(platform::lastError());
        }
    }
}
