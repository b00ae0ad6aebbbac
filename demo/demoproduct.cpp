// movanta2-demo: the small product of the demonstration. It says that it
// was started by Movanta 2 and shows what it received: its arguments, its
// working directory and the MV2_* environment variables. It writes one line
// to standard output at once (the first byte a caller such as the browser
// host waits for) and closes itself after a few seconds when there is no
// display to show the window on, or when asked to.
//
//   --close-after <seconds>  close after that many seconds (0: at once)
//   --exit-code <n>          end with this exit code (default 0)
//   --crash                  crash (abort) right after the first line
//
// Other arguments are shown and otherwise ignored.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHeadlessCloseSeconds = 3;

// The value of "--name <value>" among the arguments, or null when absent.
const char* optionValue(int argc, char* argv[], const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    // The first line goes out before anything else is set up, so that its
    // time tells when the product started.
    const char* launchUrl = std::getenv("MV2_URL");
    if (launchUrl)
        std::printf("movanta2-demo: started by Movanta 2 from %s with %d argument(s)\n", launchUrl, argc - 1);
    else
        std::printf("movanta2-demo: started directly (no MV2_URL) with %d argument(s)\n", argc - 1);
    std::fflush(stdout);

    // The way a faulty product ends, for the launcher's crash message.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--crash") == 0)
            std::abort();
    }

    // Without any display the window goes to Qt's offscreen platform
    // instead of failing to connect.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Movanta 2 Demo"));

    int closeAfter = -1;
    if (const char* value = optionValue(argc, argv, "--close-after"))
        closeAfter = qMax(0, std::atoi(value));
    const QString platform = QGuiApplication::platformName();
    if (closeAfter < 0 && (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")))
        closeAfter = kHeadlessCloseSeconds;
    const char* exitCodeText = optionValue(argc, argv, "--exit-code");
    const int exitCode = exitCodeText ? std::atoi(exitCodeText) : 0;

    QStringList lines;
    lines << QStringLiteral("Arguments (%1):").arg(argc - 1);
    const QStringList arguments = QApplication::arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i)
        lines << QStringLiteral("  [%1] %2").arg(i).arg(arguments.at(i));
    lines << QString() << QStringLiteral("Working directory:") << QStringLiteral("  ") + QDir::currentPath();
    lines << QString() << QStringLiteral("MV2_* environment variables:");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList names = environment.keys().filter(QRegularExpression(QStringLiteral("^MV2_")));
    names.sort();
    for (const QString& name : std::as_const(names))
        lines << QStringLiteral("  %1=%2").arg(name, environment.value(name));
    if (names.isEmpty())
        lines << QStringLiteral("  (none)");

    // A dialog, so that Return and Escape close it as well.
    QDialog window;
    window.setWindowTitle(QStringLiteral("Movanta 2 Demo"));
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(launchUrl ? QStringLiteral("<h2>Started by Movanta 2</h2>")
                                       : QStringLiteral("<h2>Started without Movanta 2</h2>"));
    layout->addWidget(title);
    auto* details = new QPlainTextEdit(lines.join(QLatin1Char('\n')));
    details->setReadOnly(true);
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    details->setMinimumSize(640, 300);
    layout->addWidget(details);
    auto* status = new QLabel;
    layout->addWidget(status);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, &window, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);

    QApplication::setQuitOnLastWindowClosed(true);
    if (closeAfter >= 0) {
        status->setText(QStringLiteral("This window closes itself after %1 s.").arg(closeAfter));
        QTimer::singleShot(closeAfter * 1000, &window, &QWidget::close);
    }
    window.show();
    const int result = app.exec();
    std::printf("movanta2-demo: window closed, exiting with %d\n", result == 0 ? exitCode : result);
    return result == 0 ? exitCode : result;
}
