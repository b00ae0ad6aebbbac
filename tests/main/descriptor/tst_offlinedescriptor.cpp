/*
 * Tests OzloFile::loadOfflineFromFile on descriptors written below the user data folder. The cases
 * cover how unusable paths, broken XML and unreadable files fail, and what URL, local path, signer
 * and publisher a loaded copy reports. Locking is checked from another process through
 * repotest::LockHelper, whose move answers "true" or "false", and from this process through
 * LockManager. A loaded descriptor must block moves of its directory while it lives, and no failed
 * load may leave a lock behind. Rows write into directories of their own so that they never see
 * each other's files or locks.
 */
#include <QDir>
#include <QRegularExpression>

#include "data/lockmanager.h"
#include "descriptor/ozlofile.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "utils/datafolder.h"

class TestOfflineDescriptor : public QObject
{
    Q_OBJECT

private:
    // Every test file lives below this folder, which initTestCase creates once.
    QString base() const { return DataFolder::user() + QStringLiteral("/offline"); }

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QVERIFY(QDir().mkpath(base()));
    }

    void unusablePathFailsWithTheFileErrorAndTakesNoLock_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("userReason");
        // The missing-file row expects the OS reason in the user text. The directory row's empty
        // QString is contained in any text, so it adds no expectation.
        QTest::newRow("missing file") << "missing/ozlo.xml" << "No such file or directory"
                                      << QStringLiteral("Dôvod: Súbor alebo adresár nebol nájdený.");
        QTest::newRow("directory") << "adirectory" << "Is a directory" << QString();
    }

    void unusablePathFailsWithTheFileErrorAndTakesNoLock()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QFETCH(QString, userReason);
        // Each row gets its own directory, since the final move renames it away.
        const QString dir = base() + QStringLiteral("/unusable-") + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/adirectory")));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/missing")));
        const QString path = dir + QLatin1Char('/') + name;

        const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(path, false);
        QVERIFY(loaded.isError());
        // The file error is the Result's own message, not a cause.
        QVERIFY(!loaded.cause());
        QVERIFY2(loaded.devMessage().contains(path), qPrintable(loaded.devMessage()));
        QVERIFY2(loaded.devMessage().contains(reason), qPrintable(loaded.devMessage()));
        const QString userText = loaded.userMessage().text;
        // The path may appear in native separators or as given, so either prefix is accepted.
        QVERIFY2(userText.startsWith(QStringLiteral("Práca so súborom \"%1\" zlyhala.").arg(QDir::toNativeSeparators(path)))
                     || userText.startsWith(QStringLiteral("Práca so súborom \"%1\" zlyhala.").arg(path)),
                 qPrintable(userText));
        QVERIFY2(loaded.devMessage().startsWith(QStringLiteral("Unspecified Error")), qPrintable(loaded.devMessage()));
        QVERIFY2(userText.contains(userReason), qPrintable(userText));

        // No lock was left on the directory: another process may move it.
        repotest::LockHelper other;
        // A successful move of the parent shows that the failed load left no lock on it.
        QCOMPARE(other.move(QFileInfo(path).absolutePath(), dir + QStringLiteral("-moved")), QStringLiteral("true"));
    }

    void brokenXmlFailsWithTheParseFailureAsCause()
    {
        const QString dir = base() + QStringLiteral("/broken");
        const QString path = dir + QStringLiteral("/ozlo.xml");
        // The end tag does not match, so parsing fails after the file was read.
        QVERIFY(repotest::writeFile(path, "<Ozlo><SignedData></Ozlo>"));
        const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(path, false);
        QVERIFY(loaded.isError());
        // The top-level error has no message of its own: the parse failure is its cause, and
        // effectiveDevMessage must still come out non-empty.
        QVERIFY(loaded.devMessage().isEmpty());
        QVERIFY(loaded.cause());
        QVERIFY(loaded.cause()->isError());
        QVERIFY(!loaded.effectiveDevMessage().isEmpty());

        // The lock taken before parsing went with the failure.
        repotest::LockHelper other;
        QCOMPARE(other.move(dir, dir + QStringLiteral("-moved")), QStringLiteral("true"));
    }

    void unreadableFileFailsWithTheDeviceError()
    {
        const QString path = base() + QStringLiteral("/unreadable/ozlo.xml");
        QVERIFY(repotest::writeFile(path, repotest::plainDescriptor(QStringLiteral("a.b"), QStringLiteral("1.0"))));
        // Leaves only the owner's write permission, so opening for reading should fail.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // Under rights that bypass file permissions, such as root's, the open succeeds and the
        // case cannot be tested.
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
        const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(path, false);
        QVERIFY(loaded.isError());
        QVERIFY2(loaded.devMessage().contains(QStringLiteral("Permission denied")), qPrintable(loaded.devMessage()));
    }

    void descriptorCarriesItsOrigin_data()
    {
        // The columns give the registered flag, extra attributes for the document element, and the
        // URL expected in place of the file URL.
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QByteArray>("rootAttributes");
        QTest::addColumn<QString>("expectedUrl");
        QTest::newRow("installed copy") << false << QByteArray() << QString();
        QTest::newRow("registered file") << true << QByteArray() << QString();
        QTest::newRow("href replaces the file URL")
            << false << QByteArray(" href=\"https://ep.torvi.sk/p/ozlo.xml\"")
            << QStringLiteral("https://ep.torvi.sk/p/ozlo.xml");
    }

    void descriptorCarriesItsOrigin()
    {
        QFETCH(bool, registered);
        QFETCH(QByteArray, rootAttributes);
        QFETCH(QString, expectedUrl);
        // The tag's first character goes through QString::number as its character code, so the
        // rows write to origin-105, origin-114 and origin-104.
        const QString dir = base() + QStringLiteral("/origin-") + QString::number(QTest::currentDataTag()[0]);
        const QString path = dir + QStringLiteral("/sk.torvi.x.xml");
        const QByteArray content =
            repotest::plainDescriptor(QStringLiteral("sk.torvi.x"), QStringLiteral("2.5.1"), rootAttributes);
        QVERIFY(repotest::writeFile(path, content));

        // Relative paths are made absolute.
        const QString relative = QDir::current().relativeFilePath(path);
        const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(relative, registered);
        QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
        const QSharedPointer<OzloFile> descriptor = loaded.value();
        QVERIFY(descriptor);
        QCOMPARE(descriptor->isRegistered(), registered);
        QVERIFY(descriptor->getSignerCertificate().isNull());
        // The local path is the descriptor's directory, not the file itself.
        QCOMPARE(descriptor->getLocalPath(), QFileInfo(dir).absoluteFilePath());
        QCOMPARE(descriptor->getId(), QStringLiteral("sk.torvi.x"));
        QCOMPARE(descriptor->getVersion(), QVersionNumber(2, 5, 1));
        // Without an href the URL is the file's own; with one, the href replaces it.
        QCOMPARE(descriptor->getUrl(),
                 expectedUrl.isEmpty() ? QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()) : QUrl(expectedUrl));
    }

    // A copy in the product store names its signer in the document
    // element's signerSha256 and its publisher in "publisher"; a copy that
    // recorded only the digest is its vendor's. Without a digest there it
    // records nobody, and a pre-registered product's file records nobody
    // whatever it says.
    void recordedSigner_data()
    {
        // Sixty-four hex characters, the length of a SHA-256 digest in hex; the "no digest" row
        // cuts it to 63, which counts as no digest at all.
        const QByteArray digest = QByteArray("0123456789abcdef").repeated(4);
        const QString vendor = QStringLiteral("Torvi, a.s.");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QByteArray>("rootAttributes");
        QTest::addColumn<QByteArray>("fingerprint");
        QTest::addColumn<QString>("publisher");
        // Without a usable digest nothing is recorded, even when a publisher attribute is present.
        QTest::newRow("recorded") << false << QByteArray(" signerSha256=\"" + digest + "\" publisher=\"Pub\"")
                                  << digest << QStringLiteral("Pub");
        QTest::newRow("recorded by digest only") << false << QByteArray(" signerSha256=\"" + digest + "\"") << digest
                                                 << vendor;
        QTest::newRow("written before signers were recorded") << false << QByteArray() << QByteArray() << QString();
        QTest::newRow("publisher without digest") << false << QByteArray(" publisher=\"Pub\"") << QByteArray()
                                                  << QString();
        QTest::newRow("no digest") << false << QByteArray(" signerSha256=\"" + digest.left(63) + "\"")
                                   << QByteArray() << QString();
        // A registered file ignores both attributes.
        QTest::newRow("registered file")
            << true << QByteArray(" signerSha256=\"" + digest + "\" publisher=\"Pub\"") << QByteArray() << QString();
    }

    void recordedSigner()
    {
        QFETCH(bool, registered);
        QFETCH(QByteArray, rootAttributes);
        QFETCH(QByteArray, fingerprint);
        QFETCH(QString, publisher);
        const QString path = base() + QStringLiteral("/signer-") + QString::fromLatin1(QTest::currentDataTag())
            + QStringLiteral("/sk.torvi.x.xml");
        QVERIFY(repotest::writeFile(
            path, repotest::plainDescriptor(QStringLiteral("sk.torvi.x"), QStringLiteral("1.0"), rootAttributes)));
        const Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(path, registered);
        QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
        // In none of these rows does an offline copy carry a signer certificate or unsigned
        // dependencies.
        QCOMPARE(loaded.value()->getSignerFingerprint(), fingerprint);
        QCOMPARE(loaded.value()->getPublisher(), publisher);
        QVERIFY(loaded.value()->getSignerCertificate().isNull());
        QVERIFY(!loaded.value()->hasUnsignedDependencies());
    }

    // The use lock is the lock database's: another process cannot move the
    // directory away while the descriptor lives, and can once it is gone.
    void liveDescriptorKeepsItsDirectoryFromBeingMoved()
    {
        const QString dir = base() + QStringLiteral("/locked/1.0");
        const QString moved = base() + QStringLiteral("/locked/1.0.del");
        QVERIFY(repotest::writeFile(dir + QStringLiteral("/p.xml"),
                                    repotest::plainDescriptor(QStringLiteral("p"), QStringLiteral("1.0"))));
        // Created outside the scope so that it outlives the descriptor and can try the move again
        // afterwards.
        repotest::LockHelper other;
        {
            Result<QSharedPointer<OzloFile>> loaded = OzloFile::loadOfflineFromFile(dir + QStringLiteral("/p.xml"), false);
            QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
            const QSharedPointer<OzloFile> copy = loaded.value();
            // Resetting the Result leaves copy as the only reference, so the lock lasts exactly as
            // long as that pointer.
            loaded = Result<QSharedPointer<OzloFile>>();
            QCOMPARE(other.move(dir, moved), QStringLiteral("false"));
            QVERIFY(QFileInfo::exists(dir));
            // In this process as well.
            const Result<bool> here = LockManager::instance()->moveDir(dir, moved);
            QVERIFY(here.isOk());
            QVERIFY(!here.value());
        }
        // With the last reference gone at the end of the scope, the lock is released and the move
        // succeeds.
        QCOMPARE(other.move(dir, moved), QStringLiteral("true"));
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(QFileInfo::exists(moved + QStringLiteral("/p.xml")));
    }
};

MOVANTA_TEST_MAIN_CORE(TestOfflineDescriptor)
#include "tst_offlinedescriptor.moc"
