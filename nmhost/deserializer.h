#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class IoConnection;

// The reader thread of the value stream: answers the version handshake with
// the launch reply, then reads values from the product's pipe for ever and
// sends each to the browser side as one JSON message. Long strings and byte
// arrays go out in chunks of at most 450000 units or 399999 bytes, and never
// in a message whose frame is larger than the browser takes
// (kMaxMessageLength).
class Deserializer : public QThread
{
    Q_OBJECT

public:
    static constexpr qint32 kStringChunkUnits = 450000;
    static constexpr qint32 kByteArrayChunkBytes = 399999; // a multiple of 3: chunks join into one base64 text

    // How many of the leading units of `units` the next string chunk
    // carries: as many as fit into one frame and at most kStringChunkUnits
    // (one more when that keeps a surrogate pair whole). A surrogate pair is
    // never split. `units` must not end with a high surrogate whose partner
    // is still unread.
    static qsizetype stringChunkLength(QStringView units);
    // How many of the `remaining` bytes of a byte array the next chunk
    // carries: a multiple of 3 unless it is the last chunk.
    static qint32 byteArrayChunkLength(qint32 remaining);

    // Refuses a connection with a read chunk size below 1
    // (std::invalid_argument).
    Deserializer(IoConnection* connection, qint32 protocolMin, qint32 protocolMax, const QString& token);

    // Blocks until the handshake is settled. True when the product's answer
    // was accepted; false when it was refused, never came or was abandoned.
    bool waitForHandshake();
    // Whether the handshake is settled. Its settling wakes the host's waits
    // (HostWakeUp).
    bool handshakeSettled();
    // Gives up a handshake that is still pending: no launch reply comes from
    // this reader then, and an answer that comes later is ignored. False
    // when the handshake was already settled.
    bool abandonHandshake();
    // Whether abandonHandshake() gave the handshake up.
    bool handshakeAbandoned();
    // Whether the launch reply has been sent; final once the thread has
    // ended.
    bool replied() const;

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
    enum class Handshake { Pending, Accepted, Refused, Abandoned };

    void refill();
    void readUnitsInto(char16_t* units, qint32 count);
    void settleHandshake(Handshake outcome);
    // Sends the launch reply and settles the handshake in one step, unless
    // it is no longer pending (abandoned); whether it was sent.
    bool settleWithReply(Handshake outcome, const QString& code, qint32 protocolVersion, const QString& token);
    void reply(const QString& code, qint32 protocolVersion, const QString& token);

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
    std::atomic<bool> m_replied{false};
};
