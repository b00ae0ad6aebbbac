#pragma once

// One open byte connection. One thread may read while another writes.
class IoConnection
{
public:
    virtual ~IoConnection() = default;
    // The largest number of bytes one read returns.
    virtual int readChunkSize() const = 0;
    // The largest number of bytes one write call passes to the system at once.
    virtual int writeChunkSize() const = 0;
    virtual void write(const char* bytes, int offset, int length) = 0;
    // Returns the number of bytes read.
    virtual int read(char* buffer, int offset, int length) = 0;
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
};
