#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

class IoConnection;

// The reader thread of the value stream: answers the version handshake with
// the launch reply, then reads values from the product's pipe for ever and
// sends each to the browser side as one JSON message. Long strings and byte
// arrays go out in chunks of at most 450000 units or 399999 bytes.
class Deserializer : public QThread
{
    Q_OBJECT

public:
    static constexpr qint32 kStringChunkUnits = 450000;
    static constexpr qint32 kByteArrayChunkBytes = 399999; // a multiple of 3: chunks join into one base64 text

    // Refuses a connection with a read chunk size below 1
    // (std::invalid_argument).
    Deserializer(IoConnection* connection, qint32 protocolMin, qint32 protocolMax, const QString& token);

    // Blocks until the product has answered the handshake. True when the
    // answer was accepted; false when it was refused or never came.
    bool waitForHandshake();

    void readValue();
    quint8 readByte();
    qint32 readInt32();
    qint64 readInt64();
    QString readUnits(qint32 count);
    void readString();
    void readByteArray();

protected:
    void run() override;

private:
    enum class Handshake { Pending, Accepted, Refused };

    void refill();
    void settleHandshake(Handshake outcome);

    IoConnection* m_connection;
    qint32 m_protocolMin;
    qint32 m_protocolMax;
    QString m_token;
    QByteArray m_buffer;
    qint32 m_readPos = 0;
    qint32 m_fill = 0;

    std::mutex m_handshakeMutex;
    std::condition_variable m_handshakeSettled;
    Handshake m_handshake = Handshake::Pending;
};
