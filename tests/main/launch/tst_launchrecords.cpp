#include <QSignalSpy>
#include <QThread>

#include "launch/launchcontroller.h"
#include "testenvironment.h"

class RecordEmitter : public QObject
{
    Q_OBJECT
signals:
    void candidates(QList<LaunchController::LaunchInfo> infos);
    void answer(LaunchController::LaunchInfo info, LaunchController::ConfirmationResponse response,
                LaunchController::AutoConfirmation remember);
    void finished(MovantaExitCode code, int appExitCode, QString devMessage, QString userTitle, UserMessage message);
    void offer(LaunchController::ProductInfo product);
};

namespace {

LaunchController::ProductInfo product(int n, bool registered)
{
    return LaunchController::ProductInfo(
        QStringLiteral("com.example.p%1").arg(n), QStringLiteral("Produkt %1").arg(n), QStringLiteral("Výrobca"),
        QVersionNumber(1, n, 3), QUrl(QStringLiteral("https://example.org/p%1.xml").arg(n)), registered,
        QUrl(QStringLiteral("https://example.org/p%1/changes").arg(n)), QStringLiteral("<b>notes %1</b>").arg(n));
}

LaunchController::LaunchInfo candidate()
{
    LaunchController::LaunchInfo info;
    info.index = 2;
    info.productName = QStringLiteral("Editor");
    info.url = QUrl(QStringLiteral("https://example.org/editor.xml#action=run"));
    info.productId = QStringLiteral("com.example.editor");
    info.autoConfirmation = LaunchController::RememberOffline;
    info.products = {product(1, false), product(2, true), product(3, false)};
    info.installedUpToDate = true;
    info.onlineAvailable = false;
    info.offlineAvailable = true;
    info.message = UserMessage(QStringLiteral("Sieť nie je dostupná."), QStringLiteral("Skontrolujte pripojenie."));
    return info;
}

void compareProducts(const LaunchController::ProductInfo& a, const LaunchController::ProductInfo& b)
{
    QCOMPARE(a.getId(), b.getId());
    QCOMPARE(a.getName(), b.getName());
    QCOMPARE(a.getVendor(), b.getVendor());
    QCOMPARE(a.getVersion(), b.getVersion());
    QCOMPARE(a.getUrl(), b.getUrl());
    QCOMPARE(a.isRegistered(), b.isRegistered());
    QCOMPARE(a.getChangeLog(), b.getChangeLog());
    QCOMPARE(a.getNotes(), b.getNotes());
}

void compareCandidates(const LaunchController::LaunchInfo& a, const LaunchController::LaunchInfo& b)
{
    QCOMPARE(a.getIndex(), b.getIndex());
    QCOMPARE(a.getProductName(), b.getProductName());
    QCOMPARE(a.getUrl(), b.getUrl());
    QCOMPARE(a.getProductId(), b.getProductId());
    QCOMPARE(a.getAutoConfirmation(), b.getAutoConfirmation());
    QCOMPARE(a.getProducts().size(), b.getProducts().size());
    for (int i = 0; i < a.getProducts().size(); ++i)
        compareProducts(a.getProducts().at(i), b.getProducts().at(i));
    QCOMPARE(a.isInstalledUpToDate(), b.isInstalledUpToDate());
    QCOMPARE(a.isOnlineAvailable(), b.isOnlineAvailable());
    QCOMPARE(a.isOfflineAvailable(), b.isOfflineAvailable());
    QCOMPARE(a.getUserMessage().text, b.getUserMessage().text);
    QCOMPARE(a.getUserMessage().advice, b.getUserMessage().advice);
}

} // namespace

class TestLaunchRecords : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const LaunchController::LaunchInfo info;
        QCOMPARE(info.getIndex(), -1);
        QVERIFY(info.getProductName().isEmpty());
        QVERIFY(info.getUrl().isEmpty());
        QVERIFY(info.getProductId().isEmpty());
        QCOMPARE(info.getAutoConfirmation(), LaunchController::None);
        QVERIFY(info.getProducts().isEmpty());
        QVERIFY(!info.isInstalledUpToDate() && !info.isOnlineAvailable() && !info.isOfflineAvailable());
        QVERIFY(info.getUserMessage().text.isEmpty() && info.getUserMessage().advice.isEmpty());

        const LaunchController::ProductInfo productInfo;
        QVERIFY(productInfo.getId().isEmpty());
        QVERIFY(productInfo.getVersion().isNull());
        QVERIFY(!productInfo.isRegistered());
        QVERIFY(productInfo.getChangeLog().isEmpty());
    }

    void codesAndAnswersHaveTheirValues()
    {
        QCOMPARE(int(Success), 0);
        QCOMPARE(int(JavaNotFound), 58);
        QCOMPARE(int(ActionNotAvailable), 59);
        QCOMPARE(int(NoApplication), 60);
        QCOMPARE(int(ApplicationCrashed), 61);
        QCOMPARE(int(UnknownError), 62);
        QCOMPARE(int(Cancelled), 63);
        QCOMPARE(int(Interrupted), -1);
        QCOMPARE(int(LaunchController::Run), 0);
        QCOMPARE(int(LaunchController::RunOffline), 1);
        QCOMPARE(int(LaunchController::InstallAndRun), 2);
        QCOMPARE(int(LaunchController::Cancel), 3);
        QCOMPARE(int(LaunchController::Remember), 1);
        QCOMPARE(int(LaunchController::RememberOffline), 2);
    }

    void movingEmptiesWhatItShould()
    {
        LaunchController::LaunchInfo source = candidate();
        const LaunchController::LaunchInfo moved(std::move(source));
        QCOMPARE(moved.getProducts().size(), 3);
        QVERIFY(source.getProducts().isEmpty()); // NOLINT(bugprone-use-after-move)

        LaunchController::ProductInfo p = product(7, true);
        LaunchController::ProductInfo target;
        target = std::move(p);
        QCOMPARE(target.getVersion(), QVersionNumber(1, 7, 3));
        QVERIFY(p.getVersion().isNull()); // NOLINT(bugprone-use-after-move)
    }

    void constructorRegistersTheQualifiedNames()
    {
        LaunchController controller;
        for (const char* name : {"LaunchController::LaunchInfo", "QList<LaunchController::LaunchInfo>",
                                 "LaunchController::ConfirmationResponse", "LaunchController::AutoConfirmation",
                                 "MovantaExitCode", "UserMessage"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
        LaunchController::registerProductInfoMetaType();
        QVERIFY(QMetaType::fromName("LaunchController::ProductInfo").isValid());
    }

    void recordsCrossAQueuedConnectionWhole()
    {
        LaunchController controller;
        LaunchController::registerProductInfoMetaType();
        RecordEmitter receiver;
        QSignalSpy candidates(&receiver, &RecordEmitter::candidates);
        QSignalSpy answers(&receiver, &RecordEmitter::answer);
        QSignalSpy finishes(&receiver, &RecordEmitter::finished);
        QSignalSpy offers(&receiver, &RecordEmitter::offer);

        QThread thread;
        auto* sender = new RecordEmitter;
        sender->moveToThread(&thread);
        // String-based connections need the registered names, as queued
        // connections between the worker and the window do.
        QVERIFY(connect(sender, SIGNAL(candidates(QList<LaunchController::LaunchInfo>)), &receiver,
                        SIGNAL(candidates(QList<LaunchController::LaunchInfo>)), Qt::QueuedConnection));
        QVERIFY(connect(sender, &RecordEmitter::answer, &receiver, &RecordEmitter::answer, Qt::QueuedConnection));
        QVERIFY(connect(sender, &RecordEmitter::finished, &receiver, &RecordEmitter::finished, Qt::QueuedConnection));
        QVERIFY(connect(sender, &RecordEmitter::offer, &receiver, &RecordEmitter::offer, Qt::QueuedConnection));
        thread.start();

        QMetaObject::invokeMethod(sender, [sender] {
            emit sender->candidates({candidate(), LaunchController::LaunchInfo()});
            emit sender->answer(candidate(), LaunchController::InstallAndRun, LaunchController::Remember);
            emit sender->finished(UnknownError, 0, QStringLiteral("trace"), QStringLiteral("Spustenie zlyhalo"),
                                  UserMessage(QStringLiteral("Text"), QStringLiteral("Rada")));
            emit sender->offer(product(9, false));
        });
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, 60000);
        thread.quit();
        QVERIFY(thread.wait(60000));
        delete sender;

        const auto received = candidates.at(0).at(0).value<QList<LaunchController::LaunchInfo>>();
        QCOMPARE(received.size(), 2);
        compareCandidates(received.at(0), candidate());
        compareCandidates(received.at(1), LaunchController::LaunchInfo());

        compareCandidates(answers.at(0).at(0).value<LaunchController::LaunchInfo>(), candidate());
        QCOMPARE(answers.at(0).at(1).value<LaunchController::ConfirmationResponse>(), LaunchController::InstallAndRun);
        QCOMPARE(answers.at(0).at(2).value<LaunchController::AutoConfirmation>(), LaunchController::Remember);

        QCOMPARE(finishes.at(0).at(0).value<MovantaExitCode>(), UnknownError);
        QCOMPARE(finishes.at(0).at(4).value<UserMessage>().advice, QStringLiteral("Rada"));
        compareProducts(offers.at(0).at(0).value<LaunchController::ProductInfo>(), product(9, false));
    }
};

MOVANTA_TEST_MAIN_CORE(TestLaunchRecords)
#include "tst_launchrecords.moc"
