#include "core/clock.h"
#include "core/takewordlog.h"

#include <QtConcurrent>
#include <QtTest>

class TstTakewordLog : public QObject {
    Q_OBJECT
private slots:
    void bufferCapKeepsLastMegabyte_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("append");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("expectedSize");
        QTest::addColumn<int>("expectedOffset");
        // At the cap nothing is cut; one byte over keeps exactly 1 MiB.
        QTest::newRow("at cap") << DiagBuffer::kCap - 10 << 10 << 100 << DiagBuffer::kCap << 100;
        QTest::newRow("one over") << DiagBuffer::kCap << 1 << 2000000 << DiagBuffer::kKeep
                                  << 2000000 - (DiagBuffer::kCap + 1 - DiagBuffer::kKeep);
        // 2248576 bytes -> 1200000 removed; an offset of 500000 cannot go negative.
        QTest::newRow("offset floors at 0") << 2097000 << 151576 << 500000 << DiagBuffer::kKeep << 0;
    }
    void bufferCapKeepsLastMegabyte()
    {
        QFETCH(int, before);
        QFETCH(int, append);
        QFETCH(int, offset);
        DiagBuffer buffer;
        buffer.append(QByteArray(before, 'a'));
        buffer.setUnsentOffset(offset);
        QByteArray tail(append, 'b');
        buffer.append(tail);
        QTEST(int(buffer.data().size()), "expectedSize");
        QTEST(buffer.unsentOffset(), "expectedOffset");
        QVERIFY(buffer.data().endsWith(tail));
    }

    void unsentTailAndMarkSent()
    {
        DiagBuffer buffer;
        buffer.append("line one\n");
        QCOMPARE(buffer.unsentTail(), QByteArray("line one\n"));
        buffer.markSent();
        QCOMPARE(buffer.unsentTail(), QByteArray());
        buffer.append("two\n");
        QCOMPARE(buffer.unsentTail(), QByteArray("two\n"));
        buffer.setUnsentOffset(1000);
        QCOMPARE(buffer.unsentTail(), QByteArray("line one\ntwo\n"));
        QCOMPARE(buffer.unsentOffset(), 0);
        buffer.setUnsentOffset(-5);
        QCOMPARE(buffer.unsentTail().size(), buffer.data().size());
    }

    void fileTrimAtExactLimit_data()
    {
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("keptBeforeLine");
        QTest::newRow("at limit: untouched") << TakewordLog::kFileLimit << TakewordLog::kFileLimit;
        QTest::newRow("one over: cut") << TakewordLog::kFileLimit + 1 << TakewordLog::kFileLimit;
    }
    void fileTrimAtExactLimit()
    {
        QFETCH(qint64, initial);
        QFETCH(qint64, keptBeforeLine);
        QTemporaryDir dir;
        const QString path = dir.filePath("log.txt");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray body(int(initial), 'x');
            body[0] = 'F'; // first byte: gone when the file is cut
            body[int(initial) - 1] = 'L';
            f.write(body);
        }
        TakewordLog::appendToFile(path, QStringLiteral("new"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QCOMPARE(qint64(all.size()), keptBeforeLine + 4);
        QVERIFY(all.endsWith("Lnew\n"));
        QCOMPARE(all.startsWith('F'), initial == keptBeforeLine);
    }

    void writeFormatsLineAndFeedsBuffer()
    {
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QVERIFY(TakewordLog::filePath().startsWith(runtime.path()));
        QVERIFY(TakewordLog::filePath().endsWith("/lumo_takeword_debug.log"));

        TakewordLog::markSent();
        TakewordLog::write(QStringLiteral("capture:req"), QStringLiteral("pos=(812,433) takewordEnabled=1"));
        TakewordLog::write(QStringLiteral("lookup:req"), QStringLiteral("a\nb"));
        const QByteArray tail = TakewordLog::unsentTail();
        const QRegularExpression shape(
            R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] capture:req \| pos=\(812,433\) takewordEnabled=1\n)"
            R"(\[\d\d:\d\d:\d\d\.\d\d\d\] lookup:req \| a\nb\n$)");
        QVERIFY2(shape.match(QString::fromUtf8(tail)).hasMatch(), tail.constData());

        QFile f(TakewordLog::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), tail); // same lines, LF line ends here
        TakewordLog::markSent();
        QVERIFY(TakewordLog::unsentTail().isEmpty());
    }

    void concurrentWritersLoseNothing()
    {
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        TakewordLog::markSent();
        QList<int> writers {0, 1, 2, 3};
        QtConcurrent::blockingMap(writers, [](int w) {
            for (int i = 0; i < 200; ++i)
                TakewordLog::write(QStringLiteral("t:%1").arg(w), QString::number(i));
        });
        QCOMPARE(TakewordLog::unsentTail().count('\n'), 800);
        QFile f(TakewordLog::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), 800);
    }

    void noticeThrottle()
    {
        NoticeThrottle throttle(60000);
        const qint64 t0 = 1700000000000;
        QVERIFY(throttle.pass(t0));
        QVERIFY(!throttle.pass(t0 + 59000));
        QVERIFY(throttle.pass(t0 + 61000));
        QVERIFY(!throttle.pass(t0 + 61000 + 59999));
        QVERIFY(throttle.pass(t0 + 61000 + 60000));
    }
};

QTEST_GUILESS_MAIN(TstTakewordLog)
#include "tst_takewordlog.moc"
