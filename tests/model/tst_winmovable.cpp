/*
 * Checks that a frameless window follows the mouse when dragged with the left button, and that its
 * child widgets still receive input. Each data row is a small script of mouse steps; the drag test
 * turns every step into a synthetic event, sends it straight to the window and compares how far
 * the window has moved at the end. Window and mover are built anew for each test and row, so no
 * drag state carries over.
 */
#include "winmovable.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

class TestWinMovable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void drag_data();
    void drag();
    void childrenStillGetTheirEvents();

private:
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held);

    QWidget *m_window = nullptr;
    WinMovable *m_mover = nullptr;
};

void TestWinMovable::init()
{
    m_window = new QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    m_window->resize(300, 200);
    m_window->move(100, 100);
    m_mover = new WinMovable(m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestWinMovable::cleanup()
{
    // The mover goes first, so it never outlives the window it was constructed on.
    delete m_mover;
    delete m_window;
}

void TestWinMovable::send(
    QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    // The global position is taken from where the window stands now, so once a step has moved the
    // window the same pos maps to another screen point.
    QMouseEvent event(
        type, QPointF(pos), QPointF(m_window->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(m_window, &event);
}

void TestWinMovable::drag_data()
{
    // Each step: kind (p = press, m = move, r = release), button (l/r/-), x, y.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QPoint>("moved");
    QTest::newRow("left-drag") << QStringList { "p l 10 10", "m - 30 25" } << QPoint(20, 15);
    // Positions are relative to the window, which has already moved: the first move adds (5, 0),
    // the second (2, 4), together (7, 4).
    QTest::newRow("two-moves-follow-the-cursor")
        << QStringList { "p l 10 10", "m - 15 10", "m - 12 14" } << QPoint(7, 4);
    QTest::newRow("release-stops")
        << QStringList { "p l 10 10", "m - 20 10", "r l 20 10", "m - 50 50" } << QPoint(10, 0);
    QTest::newRow("right-button-does-not-drag")
        << QStringList { "p r 10 10", "m - 30 30" } << QPoint(0, 0);
    QTest::newRow("right-press-ends-left-drag")
        << QStringList { "p l 10 10", "p r 10 10", "m - 30 30" } << QPoint(0, 0);
    QTest::newRow("press-on-top-left-pixel")
        << QStringList { "p l 0 0", "m - 30 30" } << QPoint(0, 0);
    QTest::newRow("move-before-press") << QStringList { "m - 30 30" } << QPoint(0, 0);
}

void TestWinMovable::drag()
{
    QFETCH(QStringList, steps);
    QFETCH(QPoint, moved);
    const QPoint start = m_window->pos();
    for (const QString &step : steps) {
        const QStringList p = step.split(' ');
        const QPoint pos(p.at(2).toInt(), p.at(3).toInt());
        const Qt::MouseButton button = p.at(1) == "l" ? Qt::LeftButton
            : p.at(1) == "r"                          ? Qt::RightButton
                                                      : Qt::NoButton;
        // Moves report the left button as held even before a press or after a release, so the
        // mover has to go by the presses and releases it has seen.
        if (p.at(0) == "p")
            send(QEvent::MouseButtonPress, pos, button, button);
        else if (p.at(0) == "r")
            send(QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
        else
            send(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
    }
    QCOMPARE(m_window->pos() - start, moved);
}

void TestWinMovable::childrenStillGetTheirEvents()
{
    // The filter consumes nothing: the window's own handlers and its children keep working.
    auto *layout = new QVBoxLayout(m_window);
    auto *edit = new QLineEdit(m_window);
    layout->addWidget(edit);
    // The parent is already visible when this child is created, and Qt does not show such a child
    // by itself.
    edit->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, "typed");
    QCOMPARE(edit->text(), QString("typed"));

    for (const QEvent::Type type :
        { QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease }) {
        QMouseEvent event(type, QPointF(10, 10), QPointF(m_window->mapToGlobal(QPoint(10, 10))),
            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // False lets the event travel on to the window.
        QVERIFY(!m_mover->eventFilter(m_window, &event));
    }
}

QTEST_MAIN(TestWinMovable)
#include "tst_winmovable.moc"
