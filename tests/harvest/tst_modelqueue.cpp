#include <QtTest>
class TestModelQueue : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestModelQueue)
#include "tst_modelqueue.moc"
