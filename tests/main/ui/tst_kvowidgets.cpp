/*
 * Checks the Kvo widget set under the Fusion style and the kvo.css style sheet, both of which
 * initTestCase installs on the application before any other test runs. Every later test depends on
 * that shared state and on the sheet text kept in the sheet field. The pixel tests wrap one widget
 * in a Window, show it active, grab it and read single pixels at fixed offsets: column 1 for the
 * focus frame, column 5 for the state border and column 8 for the face. The hyperlink button tests
 * compare the HTML the label builds for itself, read through QLabel::text, with the plain text the
 * button reports. The KvoLinkLabel test walks Tab and Backtab through its links.
 */
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

#include "testenvironment.h"
#include "ui/kvocombobox.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/kvolinklabel.h"
#include "ui/kvolineedit.h"
#include "ui/kvopushbutton.h"
#include "ui/kvosmallpushbutton.h"
#include "ui/kvospinbox.h"
#include "ui/kvotextedit.h"
#include "ui/kvotimeedit.h"
#include "ui/kvotoolbutton.h"

namespace {

// Every focus-frame check looks for exactly this colour, and focusFrameIn counts any pixel of it
// as part of a frame, so another part of a widget drawn in it would widen the rectangle found.
const QColor focusColor(255, 191, 71);
// Expected at column 5 of each input widget; linkFocusFrame also uses this colour to check that
// the link label draws no such border.
const QColor inputBorder(141, 141, 141);

// Returns an empty string when the resource cannot be opened; initTestCase fails on an empty
// sheet, so no later test runs unstyled.
QString readStyleSheet()
{
    // The ":/" prefix reads from Qt's resource system, so the test gets the sheet built into the
    // binary, not a file on disk.
    QFile file(QStringLiteral(":/files/kvo.css"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

using Factory = std::function<QWidget*(QWidget*)>;

// A top-level window holding one widget at a fixed size, shown and active, so
// that keyboard focus and hover states are real.
struct Window
{
    // Owns the layout, the widget under test and the "other" line edit as children, so destroying
    // the Window destroys them all.
    QWidget window;
    // Set once in the constructor; the pixel tests read its own grab, so all coordinates are local
    // to it.
    QWidget* widget = nullptr;

    // The factory gets the window as parent, so the widget is owned by it. The fixed size puts the
    // fixed offsets at known places: with the default 200x60, mid is 30 and the right edge check
    // reads x=198.
    explicit Window(const Factory& make, QSize size = QSize(200, 60))
    {
        auto* layout = new QVBoxLayout(&window);
        // The 20px margin puts window point (2,2), where showActive parks the pointer, outside the
        // widget, so hover never applies unless a test asks for it.
        layout->setContentsMargins(20, 20, 20, 20);
        widget = make(&window);
        widget->setFixedSize(size);
        layout->addWidget(widget);
        // Something else to take the focus away.
        auto* other = new QLineEdit(&window);
        // focusFrameAndBorder finds this edit by name to move the focus off the widget and back.
        other->setObjectName(QStringLiteral("other"));
        layout->addWidget(other);
    }

    // Returns false when the window never becomes active; callers QVERIFY the result, because
    // focus and hover tests mean nothing in an inactive window.
    bool showActive()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        // The pointer stays where an earlier test left it: keep it off the widget.
        QTest::mouseMove(&window, QPoint(2, 2));
        // Clears a hover state Qt may still hold from before the move, so the "normal" rows of
        // buttonColours do not pick up hover colours.
        widget->setAttribute(Qt::WA_UnderMouse, false);
        return true;
    }

    // Grabs the widget alone, not the window, so (1, mid) is inside the widget's own left edge.
    QImage image() { return widget->grab().toImage(); }
};

// QColor built from a QRgb drops the alpha and is opaque, so comparisons here ignore transparency;
// imageRenders uses QColor::fromRgba where alpha must count.
QColor pixel(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

} // namespace

// Qt Test runs the private slots in declaration order, and each *_data slot supplies the rows of
// the test with the same name.
class TestKvoWidgets : public QObject
{
    Q_OBJECT

private slots:
    // Runs before all tests and sets the style, fonts and sheet they all share.
    void initTestCase();

    void fontsLoad();
    void styleSheetParses();
    void styleClassesApply_data();
    void styleClassesApply();
    void styleClassPanel();

    void imagesNamed();
    void imageRenders_data();
    void imageRenders();

    void classNamesMatchSelectors_data();
    void classNamesMatchSelectors();
    void focusFrameAndBorder_data();
    void focusFrameAndBorder();
    void buttonColours_data();
    void buttonColours();
    void textEditSizeHint();

    void linkHtml_data();
    void linkHtml();
    void linkEscapesTextAndTarget();
    void linkClickWithEmptyHref();
    void linkToggles();
    void linkWithoutCheckedTextDoesNotToggle();
    void linkKeys();
    void linkEnableDisable();
    void linkSettersAlwaysNotify();
    void linkScrollsIntoView();
    void linkFocusFrame();
    void linkLabelStops_data();
    void linkLabelStops();

private:
    // Ids returned by QFontDatabase::addApplicationFont, which are -1 when a font fails to load.
    QList<int> fontIds;
    // The sheet text, kept so that tests can parse it and match selectors and url() references in
    // it.
    QString sheet;
};

void TestKvoWidgets::initTestCase()
{
    // As the launcher sets itself up.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The ids are not checked here, so a font that fails to load shows up as a named failure in
    // fontsLoad instead of stopping every test.
    fontIds << QFontDatabase::addApplicationFont(QStringLiteral(":/files/SourceSans3-Regular.ttf"))
            << QFontDatabase::addApplicationFont(QStringLiteral(":/files/SourceSans3-Semibold.ttf"));
    sheet = readStyleSheet();
    QVERIFY(!sheet.isEmpty());
    // Set on the application so every widget created later is styled without each test setting the
    // sheet itself.
    qApp->setStyleSheet(sheet);
}

// Each id must name the "Source Sans 3" family, both styles must be registered, and a plain label
// must resolve to that family through the sheet.
void TestKvoWidgets::fontsLoad()
{
    for (int id : std::as_const(fontIds)) {
        QVERIFY(id >= 0);
        QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Source Sans 3")));
    }
    const QStringList styles = QFontDatabase::styles(QStringLiteral("Source Sans 3"));
    QVERIFY2(styles.contains(QStringLiteral("Regular")), qPrintable(styles.join(',')));
    QVERIFY2(styles.contains(QStringLiteral("Semibold")), qPrintable(styles.join(',')));

    QLabel label(QStringLiteral("Movanta"));
    // Polishing applies the sheet's font; without it the label would still report the default
    // application font.
    label.ensurePolished();
    QCOMPARE(QFontInfo(label.font()).family(), QStringLiteral("Source Sans 3"));
}

void TestKvoWidgets::styleSheetParses()
{
    // Qt reports a sheet that it cannot parse with a warning and drops it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("style ?sheet"), QRegularExpression::CaseInsensitiveOption));
    QWidget widget;
    // Setting the same sheet on this widget makes Qt parse it again while the warning check is
    // active.
    widget.setStyleSheet(sheet);
    auto* layout = new QVBoxLayout(&widget);
    layout->addWidget(new KvoPushButton(&widget));
    layout->addWidget(new KvoLineEdit(&widget));
    widget.show();
    // Showing and waiting for exposure forces polish and paint, so warnings that arise only while
    // styling widgets are caught too.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
}

void TestKvoWidgets::styleClassesApply_data()
{
    // Each row gives the value of the "class" property, the expected pixel size and the expected
    // weight.
    QTest::addColumn<QString>("classes");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("weight");

    QTest::addRow("none") << QString() << 16 << int(QFont::Normal);
    QTest::addRow("h1") << "kvo-title-h1" << 24 << int(QFont::DemiBold);
    QTest::addRow("h1_5") << "kvo-title-h1_5" << 18 << int(QFont::DemiBold);
    QTest::addRow("h2") << "kvo-title-h2" << 16 << int(QFont::Normal);
    QTest::addRow("bold") << "kvo-label-bold" << 16 << int(QFont::DemiBold);
    QTest::addRow("small") << "kvo-label-small" << 14 << int(QFont::Normal);
    // Two classes combine: the size comes from kvo-label-small and the weight from kvo-label-bold.
    QTest::addRow("bold and small") << "kvo-label-bold kvo-label-small" << 14 << int(QFont::DemiBold);
}

void TestKvoWidgets::styleClassesApply()
{
    QFETCH(QString, classes);
    QFETCH(int, pixelSize);
    QFETCH(int, weight);

    QLabel label(QStringLiteral("Text"));
    // The "none" row leaves the property unset, so the sheet's default label rule is checked.
    if (!classes.isEmpty())
        label.setProperty("class", classes);
    label.ensurePolished();
    QCOMPARE(label.font().family(), QStringLiteral("Source Sans 3"));
    QCOMPARE(label.font().pixelSize(), pixelSize);
    // The weight is cast to int to match the int column, which holds QFont::Weight values.
    QCOMPARE(int(label.font().weight()), weight);
}

void TestKvoWidgets::styleClassPanel()
{
    // The frame is never shown; grab still renders it with the application's sheet applied.
    QFrame frame;
    frame.setProperty("class", QStringLiteral("kvo-panel"));
    frame.resize(50, 50);
    const QImage image = frame.grab().toImage();
    // The centre pixel (25,25) lies away from any border, so it reads the panel's background.
    QCOMPARE(pixel(image, 25, 25), QColor(0xF3, 0xF2, 0xF1));
}

// The pictures the sheet and the link label name, with their size and
// their main colour.
static const struct
{
    // A file name under ":/pixmaps/".
    const char* name;
    // Width and height in pixels; every image is square.
    int size;
    // Plain RGB with no alpha; turned into an opaque QColor, it matches only fully opaque pixels
    // in imageRenders.
    QRgb color;
} images[] = {
    {"arrow_up.svg", 16, 0x0065B3},
    {"arrow_down.svg", 16, 0x0065B3},
    {"arrow_dropdown.svg", 16, 0x565656},
    {"radiobutton_OFF.svg", 24, 0x565656},
    {"radiobutton_OFF_disabled.svg", 24, 0xAAAAAA},
    {"radiobutton_ON_default.svg", 24, 0x736FAD},
    {"radiobutton_ON_hover.svg", 24, 0x504E79},
    {"radiobutton_ON_active.svg", 24, 0x393757},
    {"radiobutton_ON_disabled.svg", 24, 0xB8B6D5},
    {"checkbox_OFF.svg", 24, 0x565656},
    {"checkbox_OFF_disabled.svg", 24, 0xAAAAAA},
    {"checkbox_ON_default.svg", 24, 0x736FAD},
    {"checkbox_ON_hover.svg", 24, 0x504E79},
    {"checkbox_ON_active.svg", 24, 0x393757},
    {"checkbox_ON_disabled.svg", 24, 0xB9B7D6},
    {"checkbox_INDETERMINATE.svg", 24, 0x736FAD},
};

void TestKvoWidgets::imagesNamed()
{
    // Every image the sheet refers to is one of the drawn set, and the sheet
    // uses all of them except the link label's two arrows.
    QSet<QString> named;
    // Captures the path inside each url() that starts with ":/pixmaps/", up to the closing
    // parenthesis; url(:/pixmaps/arrow_up.svg) gives ":/pixmaps/arrow_up.svg".
    static const QRegularExpression url(QStringLiteral("url\\((:/pixmaps/[^)]+)\\)"));
    for (auto it = url.globalMatch(sheet); it.hasNext();)
        named.insert(it.next().captured(1));
    // The two arrows are added by hand, since only the link label's HTML names them, not the
    // sheet.
    named << QStringLiteral(":/pixmaps/arrow_up.svg") << QStringLiteral(":/pixmaps/arrow_down.svg");

    QSet<QString> drawn;
    for (const auto& image : images)
        drawn.insert(QStringLiteral(":/pixmaps/") + QLatin1String(image.name));
    // Comparing sets fails both on a sheet reference with no table row and on a row the sheet
    // never uses; repeated references count once.
    QCOMPARE(named, drawn);
}

void TestKvoWidgets::imageRenders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<QColor>("color");
    for (const auto& image : images)
        QTest::addRow("%s", image.name) << QStringLiteral(":/pixmaps/") + QLatin1String(image.name) << image.size
                                        << QColor(image.color);
}

void TestKvoWidgets::imageRenders()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(QColor, color);

    // Checking existence first gives a clearer failure than an invalid renderer would.
    QVERIFY(QFile::exists(path));
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    // The default size is the one the SVG declares for itself.
    QCOMPARE(renderer.defaultSize(), QSize(size, size));

    // The style sheet loads it through the image plug-in.
    QImageReader reader(path);
    // A reader format of "svg" shows that Qt's SVG image plug-in handles the file; without the
    // plug-in this check fails.
    QCOMPARE(reader.format(), QByteArray("svg"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(size, size));

    // Counts pixels whose colour, alpha included, equals the expected one; a 16x16 image gives 256
    // pixels to scan.
    int matching = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor::fromRgba(image.pixel(x, y)) == color)
                ++matching;
    // At least 4 exact matches are required, so an image drawn in another colour, or only in
    // blended edge pixels, fails.
    QVERIFY2(matching >= 4, qPrintable(QStringLiteral("%1 pixels of %2").arg(matching).arg(color.name())));
}

void TestKvoWidgets::classNamesMatchSelectors_data()
{
    // Each factory is paired with the class name the sheet's selectors use for it.
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("className");
    QTest::addRow("push") << Factory([](QWidget* p) { return new KvoPushButton(p); }) << "KvoPushButton";
    QTest::addRow("small") << Factory([](QWidget* p) { return new KvoSmallPushButton(p); }) << "KvoSmallPushButton";
    QTest::addRow("tool") << Factory([](QWidget* p) { return new KvoToolButton(p); }) << "KvoToolButton";
    QTest::addRow("line") << Factory([](QWidget* p) { return new KvoLineEdit(p); }) << "KvoLineEdit";
    QTest::addRow("spin") << Factory([](QWidget* p) { return new KvoSpinBox(p); }) << "KvoSpinBox";
    QTest::addRow("time") << Factory([](QWidget* p) { return new KvoTimeEdit(p); }) << "KvoTimeEdit";
    QTest::addRow("combo") << Factory([](QWidget* p) { return new KvoComboBox(p); }) << "KvoComboBox";
    QTest::addRow("text") << Factory([](QWidget* p) { return new KvoTextEdit(p); }) << "KvoTextEdit";
    QTest::addRow("link") << Factory([](QWidget* p) { return new KvoHyperlinkButton(p); }) << "KvoHyperlinkButton";
}

void TestKvoWidgets::classNamesMatchSelectors()
{
    QFETCH(Factory, make);
    QFETCH(QString, className);
    // The widget has no parent, so the unique_ptr deletes it.
    std::unique_ptr<QWidget> widget(make(nullptr));
    // The class name comes from moc; a subclass without Q_OBJECT would report its base class's
    // name and miss the sheet's selector.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    // The sheet's rule for the type reserves the transparent border.
    QVERIFY(sheet.contains(QRegularExpression(QStringLiteral("(^|\\n)") + className + QStringLiteral(" \\{"))));
}

void TestKvoWidgets::focusFrameAndBorder_data()
{
    QTest::addColumn<Factory>("make");
    // The colour expected at column 5; an invalid QColor, for the link, skips the border check.
    QTest::addColumn<QColor>("border");

    // Shared by the small push button and the tool button rows.
    const QColor grey(212, 212, 212);
    QTest::addRow("push") << Factory([](QWidget* p) { return new KvoPushButton(p); }) << QColor(237, 237, 237);
    QTest::addRow("small") << Factory([](QWidget* p) { return new KvoSmallPushButton(QStringLiteral("Ok"), p); })
                           << grey;
    QTest::addRow("tool") << Factory([](QWidget* p) { return new KvoToolButton(p); }) << grey;
    QTest::addRow("line") << Factory([](QWidget* p) { return new KvoLineEdit(p); }) << inputBorder;
    QTest::addRow("spin") << Factory([](QWidget* p) { return new KvoSpinBox(p); }) << inputBorder;
    QTest::addRow("time") << Factory([](QWidget* p) { return new KvoTimeEdit(p); }) << inputBorder;
    QTest::addRow("combo") << Factory([](QWidget* p) { return new KvoComboBox(p); }) << inputBorder;
    QTest::addRow("text") << Factory([](QWidget* p) { return new KvoTextEdit(p); }) << inputBorder;
    // The link label has the focus frame alone.
    QTest::addRow("link") << Factory([](QWidget* p) { return new KvoHyperlinkButton(QStringLiteral("Odkaz"), p); })
                          << QColor();
}

void TestKvoWidgets::focusFrameAndBorder()
{
    QFETCH(Factory, make);
    QFETCH(QColor, border);

    Window w(make);
    QVERIFY(w.showActive());
    auto* other = w.window.findChild<QLineEdit*>(QStringLiteral("other"));
    other->setFocus();
    // QTRY_VERIFY polls through the event loop, so a focus change delivered later is still
    // awaited.
    QTRY_VERIFY(other->hasFocus());

    // With the default 60px height this is row 30.
    const int mid = w.widget->height() / 2;
    QImage image = w.image();
    // With the focus elsewhere, column 1 must not show the frame.
    QVERIFY(pixel(image, 1, mid) != focusColor);
    if (border.isValid())
        QCOMPARE(pixel(image, 5, mid), border);

    // The frame is expected for keyboard focus, so the focus is given with Tab as its reason.
    w.widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w.widget->hasFocus());
    image = w.image();
    // The left edge at x=1, the right at width-2 (198 for 200) and the top at y=1 in the middle
    // (x=100) are checked, three sides of the frame.
    QCOMPARE(pixel(image, 1, mid), focusColor);
    QCOMPARE(pixel(image, w.widget->width() - 2, mid), focusColor);
    QCOMPARE(pixel(image, w.widget->width() / 2, 1), focusColor);
    // The border is checked again with the focus, so the frame must not cover or shift it.
    if (border.isValid())
        QCOMPARE(pixel(image, 5, mid), border);
    else
        QVERIFY(pixel(image, 5, mid) != focusColor);

    // The frame vanishes when focus leaves.
    other->setFocus();
    QTRY_VERIFY(!w.widget->hasFocus());
    image = w.image();
    QVERIFY(pixel(image, 1, mid) != focusColor);
}

void TestKvoWidgets::buttonColours_data()
{
    QTest::addColumn<Factory>("make");
    // The state names are the exact strings buttonColours branches on; any other string leaves the
    // button in its normal state.
    QTest::addColumn<QString>("state");
    // Read at column 5 of the middle row, as in focusFrameAndBorder.
    QTest::addColumn<QColor>("border");
    // Read at column 8 of the middle row, inside the border.
    QTest::addColumn<QColor>("face");

    const Factory defaultPush = [](QWidget* p) {
        auto* b = new KvoPushButton(p);
        // Marking the button as default selects the sheet's rule for default buttons, with its own
        // colours.
        b->setDefault(true);
        return b;
    };
    const Factory plainPush = [](QWidget* p) { return new KvoPushButton(p); };
    const Factory small = [](QWidget* p) { return new KvoSmallPushButton(p); };
    const Factory tool = [](QWidget* p) { return new KvoToolButton(p); };

    QTest::addRow("default normal") << defaultPush << "normal" << QColor(115, 111, 173) << QColor(0x736fad);
    QTest::addRow("default hovered") << defaultPush << "hovered" << QColor(80, 78, 121) << QColor(0x504e79);
    QTest::addRow("default pressed") << defaultPush << "pressed" << QColor(57, 55, 87) << QColor(0x393757);
    QTest::addRow("default disabled") << defaultPush << "disabled" << QColor(185, 183, 214) << QColor(0xb9b7d6);
    QTest::addRow("plain normal") << plainPush << "normal" << QColor(237, 237, 237) << QColor(0xededed);
    QTest::addRow("plain hovered") << plainPush << "hovered" << QColor(201, 201, 201) << QColor(0xc9c9c9);
    QTest::addRow("plain pressed") << plainPush << "pressed" << QColor(166, 166, 166) << QColor(0xa6a6a6);
    QTest::addRow("plain disabled") << plainPush << "disabled" << QColor(246, 246, 246) << QColor(0xf6f6f6);
    QTest::addRow("small normal") << small << "normal" << QColor(212, 212, 212) << QColor(0xd4d4d4);
    QTest::addRow("small hovered") << small << "hovered" << QColor(201, 201, 201) << QColor(0xc9c9c9);
    QTest::addRow("small pressed") << small << "pressed" << QColor(166, 166, 166) << QColor(0xa6a6a6);
    QTest::addRow("small disabled") << small << "disabled" << QColor(234, 234, 234) << QColor(0xeaeaea);
    QTest::addRow("tool normal") << tool << "normal" << QColor(212, 212, 212) << QColor(0xd4d4d4);
    QTest::addRow("tool hovered") << tool << "hovered" << QColor(201, 201, 201) << QColor(0xc9c9c9);
    QTest::addRow("tool pressed") << tool << "pressed" << QColor(166, 166, 166) << QColor(0xa6a6a6);
    QTest::addRow("tool disabled") << tool << "disabled" << QColor(234, 234, 234) << QColor(0xf6f6f6);
}

void TestKvoWidgets::buttonColours()
{
    QFETCH(Factory, make);
    QFETCH(QString, state);
    QFETCH(QColor, border);
    QFETCH(QColor, face);

    Window w(make);
    QVERIFY(w.showActive());
    if (state == QLatin1String("hovered")) {
        // Moves the pointer to the widget's centre, (100,30) at the default size.
        QTest::mouseMove(w.widget, QPoint(w.widget->width() / 2, w.widget->height() / 2));
        QTRY_VERIFY(w.widget->underMouse());
        w.widget->setAttribute(Qt::WA_UnderMouse);
    } else if (state == QLatin1String("pressed")) {
        // Only a QAbstractButton can be shown as pressed; setDown does this without a click, so no
        // clicked signal is involved.
        if (auto* push = qobject_cast<QAbstractButton*>(w.widget))
            push->setDown(true);
    } else if (state == QLatin1String("disabled")) {
        w.widget->setEnabled(false);
    }
    // Let the sheet see the new state.
    w.widget->style()->unpolish(w.widget);
    w.widget->style()->polish(w.widget);

    const QImage image = w.image();
    const int mid = w.widget->height() / 2;
    // Both reads use the same row, which lies inside the border's left side and then inside the
    // face.
    QCOMPARE(pixel(image, 5, mid), border);
    QCOMPARE(pixel(image, 8, mid), face);
}

void TestKvoWidgets::textEditSizeHint()
{
    KvoTextEdit edit;
    edit.setPlainText(QStringLiteral("Some text\non two lines"));
    // Even with two lines of text the size hint is 0x0, so the size is left to the layout.
    QCOMPARE(edit.sizeHint(), QSize(0, 0));
}

void TestKvoWidgets::linkHtml_data()
{
    QTest::addColumn<QString>("checkedText");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("html");

    // The template for an enabled link: colour, family and weight inline, with "#" as the target
    // and %1 for the visible text.
    const QString link = QStringLiteral(
        "<a style='color: rgba(0,101,179,255); font-family: \"Source Sans 3\"; font-weight: 600;' href=\"#\">%1</a>");
    // The template for a disabled label: a span in black, with no anchor left to click.
    const QString plain =
        QStringLiteral("<span style='color: black; font-family: \"Source Sans 3\"; font-weight: 600;'>%1</span>");
    const QString up = QStringLiteral("<img src=':/pixmaps/arrow_up.svg' style='vertical-align:middle;' />");
    const QString down = QStringLiteral("<img src=':/pixmaps/arrow_down.svg' style='vertical-align:middle;' />");

    // Without a checked text the checked state changes nothing, so "link" and "link checked"
    // expect the same HTML.
    QTest::addRow("link") << QString() << false << true << link.arg(QStringLiteral("Viac"));
    QTest::addRow("link checked") << QString() << true << true << link.arg(QStringLiteral("Viac"));
    QTest::addRow("link disabled") << QString() << false << false << plain.arg(QStringLiteral("Viac"));
    // With a checked text the label starts with an arrow of its own, down when unchecked and up
    // when checked, and shows the checked text while checked.
    QTest::addRow("toggle") << "Menej" << false << true
                            << QStringLiteral("<a href=\"#\">") + down + QStringLiteral("</a> ") + link.arg(QStringLiteral("Viac"));
    QTest::addRow("toggle checked") << "Menej" << true << true
                                    << QStringLiteral("<a href=\"#\">") + up + QStringLiteral("</a> ") + link.arg(QStringLiteral("Menej"));
    // Disabled, the arrow's anchor becomes a bare span as well.
    QTest::addRow("toggle disabled") << "Menej" << false << false
                                     << QStringLiteral("<span>") + down + QStringLiteral("</span> ") + plain.arg(QStringLiteral("Viac"));
    QTest::addRow("toggle checked disabled") << "Menej" << true << false
                                             << QStringLiteral("<span>") + up + QStringLiteral("</span> ") + plain.arg(QStringLiteral("Menej"));
}

void TestKvoWidgets::linkHtml()
{
    QFETCH(QString, checkedText);
    QFETCH(bool, checked);
    QFETCH(bool, enabled);
    QFETCH(QString, html);

    KvoHyperlinkButton link(QStringLiteral("Viac"));
    link.setCheckedText(checkedText);
    link.setChecked(checked);
    link.setEnabled(enabled);
    // QLabel::text gives the HTML the label built; the static_cast reaches it past the button's
    // own text().
    QCOMPARE(static_cast<QLabel&>(link).text(), html);
    QCOMPARE(link.text(), QStringLiteral("Viac"));
    // The "text" property also gives the plain text, not the label's HTML.
    QCOMPARE(link.property("text").toString(), QStringLiteral("Viac"));
}

void TestKvoWidgets::linkEscapesTextAndTarget()
{
    // The %1 and %6 in the text, like %5 in the target, check that the values are not treated as
    // QString::arg markers when the template is filled.
    KvoHyperlinkButton link(QStringLiteral("a<b>&\"c\" %1 %6"));
    link.setHref(QStringLiteral("https://example.invalid/?a=1&b=\"2\"<%5>"));
    // An alpha other than 255 is written out as the fourth rgba() value, here rgba(1,2,3,4).
    link.setColor(QColor(1, 2, 3, 4));
    const QString html = static_cast<QLabel&>(link).text();
    QVERIFY2(html.contains(QStringLiteral("rgba(1,2,3,4)")), qPrintable(html));
    QVERIFY2(html.contains(QStringLiteral(">a&lt;b&gt;&amp;&quot;c&quot; %1 %6</a>")), qPrintable(html));
    QVERIFY2(html.contains(QStringLiteral("href=\"https://example.invalid/?a=1&amp;b=&quot;2&quot;&lt;%5&gt;\"")),
             qPrintable(html));
    // text() still returns the text as given, unescaped.
    QCOMPARE(link.text(), QStringLiteral("a<b>&\"c\" %1 %6"));

    link.setDisabled(true);
    // Disabling keeps the escaping in the span.
    QCOMPARE(static_cast<QLabel&>(link).text(),
             QStringLiteral("<span style='color: black; font-family: \"Source Sans 3\"; font-weight: 600;'>"
                            "a&lt;b&gt;&amp;&quot;c&quot; %1 %6</span>"));
}

void TestKvoWidgets::linkClickWithEmptyHref()
{
    // With no href set, a click reports "#", the anchor's default target.
    Window w([](QWidget* p) { return new KvoHyperlinkButton(QStringLiteral("Zobraziť podrobnosti"), p); });
    QVERIFY(w.showActive());
    QSignalSpy activated(w.widget, SIGNAL(linkActivated(QString)));
    // At x=30 on the middle row the click lands on the link text.
    QTest::mouseClick(w.widget, Qt::LeftButton, {}, QPoint(30, w.widget->height() / 2));
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("#"));

    // After setHref the same click reports the new target.
    static_cast<KvoHyperlinkButton*>(w.widget)->setHref(QStringLiteral("https://example.invalid/a"));
    QTest::mouseClick(w.widget, Qt::LeftButton, {}, QPoint(30, w.widget->height() / 2));
    QCOMPARE(activated.count(), 2);
    QCOMPARE(activated.at(1).at(0).toString(), QStringLiteral("https://example.invalid/a"));
}

void TestKvoWidgets::linkToggles()
{
    Window w([](QWidget* p) {
        auto* link = new KvoHyperlinkButton(QStringLiteral("Zobraziť podrobnosti"), p);
        link->setCheckedText(QStringLiteral("Skryť podrobnosti"));
        return link;
    }, QSize(300, 60));
    QVERIFY(w.showActive());
    auto* link = static_cast<KvoHyperlinkButton*>(w.widget);
    QSignalSpy toggled(link, &KvoHyperlinkButton::toggled);

    // The text, after the arrow.
    const QPoint onText(60, link->height() / 2);
    // Each click on the text toggles the state and rebuilds the HTML with the other text and
    // arrow.
    QTest::mouseClick(link, Qt::LeftButton, {}, onText);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.at(0).at(0).toBool(), true);
    QVERIFY(link->isChecked());
    QString html = static_cast<QLabel*>(link)->text();
    QVERIFY(html.contains(QStringLiteral("Skryť podrobnosti")));
    QVERIFY(html.contains(QStringLiteral("arrow_up.svg")));

    QTest::mouseClick(link, Qt::LeftButton, {}, onText);
    QCOMPARE(toggled.count(), 2);
    QCOMPARE(toggled.at(1).at(0).toBool(), false);
    QVERIFY(!link->isChecked());
    html = static_cast<QLabel*>(link)->text();
    QVERIFY(html.contains(QStringLiteral("Zobraziť podrobnosti")));
    QVERIFY(html.contains(QStringLiteral("arrow_down.svg")));

    // setChecked sets the state without an activation.
    QSignalSpy activated(link, SIGNAL(linkActivated(QString)));
    // setChecked alone also rebuilds the HTML.
    link->setChecked(true);
    QCOMPARE(activated.count(), 0);
    QVERIFY(static_cast<QLabel*>(link)->text().contains(QStringLiteral("Skryť podrobnosti")));
}

void TestKvoWidgets::linkWithoutCheckedTextDoesNotToggle()
{
    Window w([](QWidget* p) { return new KvoHyperlinkButton(QStringLiteral("Zobraziť denník"), p); });
    QVERIFY(w.showActive());
    auto* link = static_cast<KvoHyperlinkButton*>(w.widget);
    // The HTML before the click, compared after it to show the click did not rebuild it.
    const QString before = static_cast<QLabel*>(link)->text();
    QSignalSpy toggled(link, &KvoHyperlinkButton::toggled);
    QSignalSpy activated(link, SIGNAL(linkActivated(QString)));

    // The click still activates the link, but without a checked text it neither toggles nor
    // changes the HTML.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(30, link->height() / 2));
    QCOMPARE(activated.count(), 1);
    QCOMPARE(toggled.count(), 0);
    QVERIFY(!link->isChecked());
    QCOMPARE(static_cast<QLabel*>(link)->text(), before);
}

void TestKvoWidgets::linkKeys()
{
    // The link is never shown; the key events are delivered to it directly.
    KvoHyperlinkButton link(QStringLiteral("Odkaz"));
    link.setCheckedText(QStringLiteral("Späť"));
    QSignalSpy activated(&link, SIGNAL(linkActivated(QString)));
    QSignalSpy toggled(&link, &KvoHyperlinkButton::toggled);

    // Releases, not presses, are sent; Return and Enter releases must activate nothing.
    QTest::keyRelease(&link, Qt::Key_Return);
    QTest::keyRelease(&link, Qt::Key_Enter);
    QCOMPARE(activated.count(), 0);

    // A Space release activates with an empty string and, since a checked text is set, also
    // toggles the link into the checked state.
    QTest::keyRelease(&link, Qt::Key_Space);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), QString());
    QCOMPARE(toggled.count(), 1);
    QVERIFY(link.isChecked());
}

void TestKvoWidgets::linkEnableDisable()
{
    QWidget parent;
    auto* link = new KvoHyperlinkButton(QStringLiteral("Odkaz"), &parent);
    const QString enabledHtml = static_cast<QLabel*>(link)->text();
    // Enabled, the HTML starts with an anchor.
    QVERIFY(enabledHtml.startsWith(QStringLiteral("<a ")));

    // Disabled, it starts with the black span and keeps no anchor at all.
    link->setDisabled(true);
    QString html = static_cast<QLabel*>(link)->text();
    QVERIFY(html.startsWith(QStringLiteral("<span style='color: black;")));
    QVERIFY(!html.contains(QStringLiteral("<a ")));

    link->setEnabled(true);
    // Enabling again gives back exactly the first HTML.
    QCOMPARE(static_cast<QLabel*>(link)->text(), enabledHtml);

    // Only the label's own calls rebuild the HTML.
    parent.setEnabled(false);
    // The link reports itself disabled through its parent, yet its HTML keeps the anchor.
    QVERIFY(!link->isEnabled());
    QCOMPARE(static_cast<QLabel*>(link)->text(), enabledHtml);
}

void TestKvoWidgets::linkSettersAlwaysNotify()
{
    KvoHyperlinkButton link(QStringLiteral("A"));
    QSignalSpy text(&link, &KvoHyperlinkButton::textChanged);
    QSignalSpy checkedText(&link, &KvoHyperlinkButton::checkedTextChanged);
    QSignalSpy href(&link, &KvoHyperlinkButton::hrefChanged);
    QSignalSpy toggled(&link, &KvoHyperlinkButton::toggled);

    // Each setter runs twice with the same value; setText("A") even repeats the text given at
    // construction, and each call still emits.
    for (int i = 0; i < 2; ++i) {
        link.setText(QStringLiteral("A"));
        link.setCheckedText(QStringLiteral("B"));
        link.setHref(QStringLiteral("C"));
        link.setChecked(false);
    }
    QCOMPARE(text.count(), 2);
    QCOMPARE(text.at(1).at(0).toString(), QStringLiteral("A"));
    QCOMPARE(checkedText.count(), 2);
    QCOMPARE(href.count(), 2);
    QCOMPARE(toggled.count(), 2);
    // setChecked(false) on a link that is already unchecked still emits toggled(false), once per
    // call.
    QCOMPARE(toggled.at(1).at(0).toBool(), false);

    // Through the property system too.
    QVERIFY(link.setProperty("text", QStringLiteral("D")));
    QCOMPARE(text.count(), 3);
    QVERIFY(static_cast<QLabel&>(link).text().contains(QStringLiteral(">D</a>")));
}

void TestKvoWidgets::linkScrollsIntoView()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    layout->addWidget(first);
    auto* area = new QScrollArea(&window);
    area->setFixedSize(300, 200);
    layout->addWidget(area);
    auto* content = new QWidget;
    // The content is 2000px tall in a 200px area, so the link at y=1500 starts out of view.
    content->setFixedSize(280, 2000);
    auto* link = new KvoHyperlinkButton(QStringLiteral("Ďalej"), content);
    link->setGeometry(10, 1500, 100, 30);
    area->setWidget(content);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Nothing is scrolled before the link takes the focus.
    QCOMPARE(area->verticalScrollBar()->value(), 0);

    // Taking the focus must scroll the area by itself.
    link->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(link->hasFocus());
    // The link's top in viewport coordinates, after the scroll.
    const int top = link->mapTo(area->viewport(), QPoint(0, 0)).y();
    const int bottom = top + link->height();
    // The link's bottom sits 50px above the viewport's bottom edge: with viewport height H and the
    // link 30px tall, its top is at H-80.
    QCOMPARE(bottom + 50, area->viewport()->height());
}

void TestKvoWidgets::linkFocusFrame()
{
    // The link label reserves 4px only: the frame, and no state border.
    Window w([](QWidget* p) { return new KvoHyperlinkButton(QStringLiteral("Odkaz"), p); });
    QVERIFY(w.showActive());
    w.widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w.widget->hasFocus());
    // Read at the default 200x60 size, so mid is 30.
    const QImage image = w.image();
    const int mid = w.widget->height() / 2;
    QCOMPARE(pixel(image, 1, mid), focusColor);
    // Column 6 must not show the input border, since the link label has the frame and no state
    // border.
    QVERIFY(pixel(image, 6, mid) != QColor(141, 141, 141));
}

namespace {

// Where the label shows the launcher's focus frame: the rectangle around the
// pixels of its colour; null where it shows none.
QRect focusFrameIn(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    // Starts null; uniting a null QRect with another rectangle gives that rectangle, so the result
    // is the bounding box of all focus-colour pixels, or null when there are none.
    QRect frame;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (pixel(image, x, y) == focusColor)
                frame |= QRect(x, y, 1, 1);
        }
    }
    return frame;
}

// The stop that has the keyboard: the focused widget's name, and for the
// link label the link.
QString focusStop()
{
    // "none" when no widget has the focus.
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("none");
    // For a link label the result is "<name> <focusedLink>"; the test expects the link's position
    // in the text, counting from 0, for example "links 1".
    if (auto* label = qobject_cast<KvoLinkLabel*>(focus))
        return QStringLiteral("%1 %2").arg(label->objectName()).arg(label->focusedLink());
    return focus->objectName();
}

} // namespace

void TestKvoWidgets::linkLabelStops_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("hrefs");

    // Each row gives the label text and its targets in text order.
    QTest::addRow("links inside a sentence")
        << QStringLiteral("Súhlasíte s <a href=\"https://a.example.invalid/licencia\">licenčnými podmienkami</a>. "
                          "Prečítajte si <a href=\"https://a.example.invalid/prirucka\">príručku</a>.")
        << QStringList{QStringLiteral("https://a.example.invalid/licencia"),
                       QStringLiteral("https://a.example.invalid/prirucka")};
    // The text starts and ends with links, so no plain text stands before the first link or after
    // the last.
    QTest::addRow("text that starts and ends with links")
        << QStringLiteral("<a href=\"prva\">Prvý</a>, <a href=\"druha\">druhý</a> a <a href=\"tretia\">tretí</a>")
        << QStringList{QStringLiteral("prva"), QStringLiteral("druha"), QStringLiteral("tretia")};
}

// Each link of a link label is a stop of Tab and of Backtab, in the order of
// the text forwards and backwards, with the launcher's frame around it; the
// label is no stop besides its links. Return and Space open the link that
// has the keyboard.
void TestKvoWidgets::linkLabelStops()
{
    QFETCH(QString, text);
    QFETCH(QStringList, hrefs);

    // The tab chain is before, the label's links, box, then back to before.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    before->setObjectName(QStringLiteral("before"));
    layout->addWidget(before);
    auto* label = new KvoLinkLabel(&window);
    label->setObjectName(QStringLiteral("links"));
    label->setWordWrap(true);
    label->setText(text);
    layout->addWidget(label);
    auto* box = new QCheckBox(QStringLiteral("Súhlasím"), &window);
    box->setObjectName(QStringLiteral("box"));
    layout->addWidget(box);
    QSignalSpy activated(label, &QLabel::linkActivated);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Counting starts from "before", so the first Tab must land on link 0.
    before->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(focusStop(), QStringLiteral("before"));

    // With two targets forwards is "links 0", "links 1", "box", "before".
    QStringList forwards;
    for (int i = 0; i < hrefs.size(); ++i)
        forwards << QStringLiteral("links %1").arg(i);
    forwards << QStringLiteral("box") << QStringLiteral("before");
    // From "before", Backtab gives "box", "links 1", "links 0", "before".
    QStringList backwards;
    backwards << QStringLiteral("box");
    for (int i = int(hrefs.size()) - 1; i >= 0; --i)
        backwards << QStringLiteral("links %1").arg(i);
    backwards << QStringLiteral("before");

    QList<QRect> frames;
    QStringList seen;
    for (const QString& expected : std::as_const(forwards)) {
        // Sent to whatever has the focus, as a real Tab would be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << focusStop();
        // The walk stops at the first wrong stop, so the comparison below shows the order up to
        // where it broke.
        if (seen.last() != expected)
            break;
        // Frames are grabbed only while the label has the focus, one for each link stop.
        if (QApplication::focusWidget() == label)
            frames << focusFrameIn(label);
    }
    QCOMPARE(seen, forwards);
    seen.clear();
    for (const QString& expected : std::as_const(backwards)) {
        // Backtab is sent with Shift, as Qt delivers Shift+Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        seen << focusStop();
        if (seen.last() != expected)
            break;
    }
    QCOMPARE(seen, backwards);

    // Each link its own frame, within the label.
    QCOMPARE(frames.size(), hrefs.size());
    for (int i = 0; i < frames.size(); ++i) {
        QVERIFY2(!frames.at(i).isNull(), qPrintable(QStringLiteral("link %1 shows no frame").arg(i)));
        // A frame must lie inside the label's own rectangle.
        QVERIFY2(label->rect().contains(frames.at(i)), qPrintable(QStringLiteral("link %1's frame leaves the label").arg(i)));
        // Each frame must differ from every earlier one, so two links do not share one frame.
        for (int j = 0; j < i; ++j)
            QVERIFY2(frames.at(i) != frames.at(j), qPrintable(QStringLiteral("links %1 and %2 share a frame").arg(j).arg(i)));
    }
    // Off the label, no frame.
    QVERIFY(focusFrameIn(label).isNull());

    // Return and Space open the link that has the keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusStop(), QStringLiteral("links 0"));
    // Return opens link 0, Tab moves within the label to link 1, and Space opens that one; the two
    // activations carry the first two targets in order.
    QTest::keyClick(label, Qt::Key_Return);
    QTest::keyClick(label, Qt::Key_Tab);
    QTest::keyClick(label, Qt::Key_Space);
    QCOMPARE(activated.size(), 2);
    QCOMPARE(activated.at(0).at(0).toString(), hrefs.at(0));
    QCOMPARE(activated.at(1).at(0).toString(), hrefs.at(1));
}

MOVANTA_TEST_MAIN_GUI(TestKvoWidgets)

#include "tst_kvowidgets.moc"
