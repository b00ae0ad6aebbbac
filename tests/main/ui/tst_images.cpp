/*
 * Checks the launcher's embedded images with Qt Test. The source tree is scanned for ":/pixmaps/"
 * paths, and each path found becomes a data row. That row must exist in the resource system,
 * decode with at least one visible pixel, and parse as SVG when it ends in ".svg". Every top-level
 * SVG under resources/pixmaps must also match its embedded copy byte for byte. A table of window
 * pictures fixes each one's default size, a colour that must fill at least 20 pixels, and a
 * transparent top-left corner.
 */
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QtTest>

#include "testenvironment.h"

// The launcher's images: every ":/pixmaps/" path that the sources name
// (forms, code, the style sheet) is embedded and renders, every drawn file is
// embedded, and the pictures of the windows have their size and colours.
namespace {

// Every source-tree path in this file is built from this compile-time directory.
QString sourceDir()
{
    return QStringLiteral(MOVANTA_SOURCE_DIR);
}

// Path -> the source files that name it. A path built at run time (a "%1"
// template, or the bare prefix joined to a name) cannot be checked here.
QMap<QString, QStringList> referencedImages()
{
    // The path runs until a quote, angle bracket, parenthesis, whitespace or backslash, which end
    // it in form XML, C++ string literals and CSS url(...). For example, url(:/pixmaps/a.svg)
    // captures ":/pixmaps/a.svg".
    static const QRegularExpression reference(QStringLiteral(":/pixmaps/[^\"'<>()\\s\\\\]*"));
    QMap<QString, QStringList> found;
    const QStringList roots = {sourceDir() + QStringLiteral("/src/main"),
                               sourceDir() + QStringLiteral("/resources/files")};
    for (const QString& root : roots) {
        QDirIterator it(root, {QStringLiteral("*.ui"), QStringLiteral("*.cpp"), QStringLiteral("*.h"),
                               QStringLiteral("*.css")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // Unreadable files are skipped silently, so their references go unchecked.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = reference.globalMatch(text); match.hasNext();) {
                const QString image = match.next().captured(0);
                if (image == QLatin1String(":/pixmaps/") || image.contains(QLatin1Char('%')))
                    continue;
                // operator[] creates an empty list for a new path, so each kept match records at
                // least one naming file.
                QStringList& files = found[image];
                // Drops the source directory and its slash, so "<dir>/src/main/x.ui" becomes
                // "src/main/x.ui".
                const QString relative = path.mid(sourceDir().size() + 1);
                // A path named several times in one file lists that file once.
                if (!files.contains(relative))
                    files << relative;
            }
        }
    }
    return found;
}

// Counts pixels equal to the colour in all four channels, so blended edge pixels never count. It
// visits width times height pixels.
int countPixels(const QImage& image, const QColor& color)
{
    int matching = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor::fromRgba(image.pixel(x, y)) == color)
                ++matching;
    return matching;
}

} // namespace

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void referencedImageRenders_data();
    void referencedImageRenders();
    void everyDrawnImageIsEmbedded_data();
    void everyDrawnImageIsEmbedded();
    void windowPicture_data();
    void windowPicture();
    void windowIconIsTheApplicationIcon();
};

void TestImages::referencedImageRenders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("namedIn");
    const QMap<QString, QStringList> images = referencedImages();
    // The style sheet alone names a dozen; finding none means the scan is broken.
    QVERIFY2(images.size() >= 10, qPrintable(QStringLiteral("only %1 images named").arg(images.size())));
    for (auto it = images.cbegin(); it != images.cend(); ++it)
        QTest::addRow("%s", qPrintable(it.key())) << it.key() << it.value().join(QLatin1String(", "));
}

void TestImages::referencedImageRenders()
{
    QFETCH(QString, path);
    QFETCH(QString, namedIn);

    QVERIFY2(QFile::exists(path), qPrintable(QStringLiteral("%1 (named in %2) is not embedded").arg(path, namedIn)));
    // Labels, icons and the style sheet all load it through the image plug-in.
    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("%1: %2").arg(path, reader.errorString())));
    // An image that decodes but is fully transparent everywhere fails here.
    QVERIFY(countPixels(image, Qt::transparent) < image.width() * image.height());
    if (path.endsWith(QLatin1String(".svg"))) {
        // The SVG parser is checked separately from the image reader.
        QSvgRenderer renderer(path);
        QVERIFY(renderer.isValid());
    }
}

void TestImages::everyDrawnImageIsEmbedded_data()
{
    QTest::addColumn<QString>("name");
    // No Subdirectories flag is given, so only SVGs directly in this folder are compared.
    QDirIterator it(sourceDir() + QStringLiteral("/resources/pixmaps"), {QStringLiteral("*.svg")}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        QTest::addRow("%s", qPrintable(it.fileName())) << it.fileName();
    }
}

void TestImages::everyDrawnImageIsEmbedded()
{
    QFETCH(QString, name);
    QFile source(sourceDir() + QStringLiteral("/resources/pixmaps/") + name);
    QFile embedded(QStringLiteral(":/pixmaps/") + name);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QVERIFY2(embedded.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("%1 is not embedded").arg(name)));
    // A stale embedded copy of an edited drawing fails this comparison.
    QCOMPARE(embedded.readAll(), source.readAll());
}

void TestImages::windowPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("transparentCorner");

    // This colour also serves the window-icon check at its end.
    const QColor mark(0x1d, 0x5f, 0xa7);
    const QColor purple(0x73, 0x6F, 0xAD);
    const QColor grey(0x56, 0x56, 0x56);
    // The splash fills the main window's frame inside its 11-pixel margins.
    QTest::addRow("splash") << ":/pixmaps/4_Splash_screen_bez_pozadia_svg.svg" << QSize(366, 158) << mark << true;
    QTest::addRow("application icon") << ":/pixmaps/Movanta_2_ikona_v_kruhu.svg" << QSize(48, 48) << mark << true;
    QTest::addRow("about") << ":/pixmaps/Movanta_2_ikona_v_kruhu_pre_About_dialog.svg" << QSize(96, 96) << mark
                           << true;
    QTest::addRow("warning") << ":/pixmaps/icon_warning.svg" << QSize(32, 32) << QColor(0xFF, 0xBF, 0x47) << true;
    // A tile's picture covers the tile inside its 5-pixel border.
    for (const char* tile : {"Nastavenia_produktov", "Vseobecne_nastavenia", "Sietove_nastavenia",
                             "Informacie_o_aplikacii"}) {
        QTest::addRow("%s_OFF", tile) << QStringLiteral(":/pixmaps/%1_OFF.svg").arg(QLatin1String(tile))
                                      << QSize(140, 190) << grey << true;
        QTest::addRow("%s_ON", tile) << QStringLiteral(":/pixmaps/%1_ON.svg").arg(QLatin1String(tile))
                                     << QSize(140, 190) << purple << true;
    }
}

void TestImages::windowPicture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QColor, color);
    QFETCH(bool, transparentCorner);

    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    // The image reader draws an SVG at its default size, so both sizes must match the table.
    QCOMPARE(renderer.defaultSize(), size);
    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    const int matching = countPixels(image, color);
    // At least 20 exact pixels are required, so a few stray matches in blended edges cannot pass.
    QVERIFY2(matching >= 20, qPrintable(QStringLiteral("%1 pixels of %2").arg(matching).arg(color.name())));
    // Pixel (0,0) must have zero alpha.
    if (transparentCorner)
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

void TestImages::windowIconIsTheApplicationIcon()
{
    // The suffix-less alias must hold the same bytes as the application icon.
    QFile alias(QStringLiteral(":/pixmaps/Movanta"));
    QFile icon(QStringLiteral(":/pixmaps/Movanta_2_ikona_v_kruhu.svg"));
    QVERIFY(alias.open(QIODevice::ReadOnly));
    QVERIFY(icon.open(QIODevice::ReadOnly));
    QCOMPARE(alias.readAll(), icon.readAll());

    // Without a file name suffix the icon is recognised by its content.
    const QIcon windowIcon(QStringLiteral(":/pixmaps/Movanta"));
    QVERIFY(!windowIcon.isNull());
    // The icon is drawn at 32x32 rather than its 48x48 default, and the colour must still appear
    // exactly.
    const QImage image = windowIcon.pixmap(QSize(32, 32)).toImage();
    QVERIFY(!image.isNull());
    QVERIFY(countPixels(image, QColor(0x1d, 0x5f, 0xa7)) >= 20);
}

MOVANTA_TEST_MAIN_GUI(TestImages)

#include "tst_images.moc"
