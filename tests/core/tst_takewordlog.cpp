/*
 * Tests the take-word diagnostic log. DiagBuffer is a byte buffer that shrinks to its last kKeep
 * bytes once it passes kCap, and it tracks how much of it has been sent. TakewordLog's static
 * write puts timestamped lines into a process-wide buffer and, through a writer thread that flush
 * drains, into a file under XDG_RUNTIME_DIR that is trimmed at a line start. NoticeThrottle is a
 * time-based gate.
 */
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
        // A trim moves the unsent offset back by the bytes it removes: here kCap+1 bytes shrink to
        // kKeep, so the offset drops by kCap+1-kKeep.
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
        // An offset past the end counts as 0, so the whole buffer is unsent and unsentOffset reads
        // back 0; a negative offset acts the same way.
        buffer.setUnsentOffset(1000);
        QCOMPARE(buffer.unsentTail(), QByteArray("line one\ntwo\n"));
        QCOMPARE(buffer.unsentOffset(), 0);
        buffer.setUnsentOffset(-5);
        QCOMPARE(buffer.unsentTail().size(), buffer.data().size());
    }

    // The file is cut only when a write would take it past the limit, and
    // then back to its last 4 MiB from the start of a line.
    void fileTrimKeepsTailFromLineStart_data()
    {
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<bool>("cut");
        // "new" plus its break adds 4 bytes, so kFileLimit-4 lands exactly on the limit and
        // kFileLimit-3 one byte past it.
        QTest::newRow("line fits exactly: untouched") << TakewordLog::kFileLimit - 4 << false;
        QTest::newRow("line would pass the limit: cut") << TakewordLog::kFileLimit - 3 << true;
        QTest::newRow("already past the limit: cut") << TakewordLog::kFileLimit + 1000 << true;
    }
    void fileTrimKeepsTailFromLineStart()
    {
        QFETCH(qint64, initial);
        QFETCH(bool, cut);
        QTemporaryDir dir;
        const QString path = dir.filePath("log.txt");
        // Numbered lines of uneven length, the last one without its break.
        QByteArray body;
        for (int i = 0; body.size() < initial; ++i)
            body += "F" + QByteArray::number(i) + ' ' + QByteArray(i % 97, 'x') + '\n';
        body.truncate(int(initial));
        // The last line is left unfinished, so the appended "new" joins it and the file must end
        // with Lnew and a break.
        body[body.size() - 1] = 'L';
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(body);
        }
        TakewordLog::appendToFile(path, {QStringLiteral("new")});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QVERIFY(all.endsWith("Lnew\n"));
        if (!cut) {
            QCOMPARE(all, body + "new\n");
            return;
        }
        // The kept old bytes are at most kFileKeep, plus the 4 appended; the lower bound allows
        // one dropped partial line, since no x run is longer than 96.
        QVERIFY(qint64(all.size()) <= TakewordLog::kFileKeep + 4);
        QVERIFY(qint64(all.size()) > TakewordLog::kFileKeep - 120); // at most one line more is dropped
        QVERIFY(all.startsWith('F'));
        // The kept bytes must be an exact tail of the old file, preceded by a line break.
        QVERIFY(body.endsWith(all.chopped(4)));
        QCOMPARE(body.at(body.size() - (all.size() - 4) - 1), '\n');
    }

    // Through the writer thread: a file near the limit never grows past it.
    void fileStaysWithinLimit()
    {
        QTemporaryDir runtime;
        // An owner-only runtime directory; the log file is created fresh inside it.
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        {
            QFile f(TakewordLog::filePath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray line(99, 'o');
            // Fills with 100-byte lines to within 1000 bytes of the limit, so the 2000 writes
            // below must cause trims.
            for (qint64 size = 0; size + 100 <= TakewordLog::kFileLimit - 1000; size += 100)
                f.write(line + '\n');
        }
        qint64 largest = 0;
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 50; ++i)
                TakewordLog::write(QStringLiteral("capture:req"),
                                   QStringLiteral("round=%1 i=%2").arg(round).arg(i));
            // flush waits up to 5000 ms for the writer thread; the size is sampled after each
            // round to catch any overshoot.
            QVERIFY(TakewordLog::flush(5000));
            largest = std::max(largest, QFileInfo(TakewordLog::filePath()).size());
        }
        QVERIFY2(largest <= TakewordLog::kFileLimit, qPrintable(QString::number(largest)));
        QFile f(TakewordLog::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QVERIFY(qint64(all.size()) < TakewordLog::kFileLimit);
        // The trim starts at a line: either a prefilled line or a timestamped one.
        QVERIFY(all.startsWith(QByteArray(99, 'o') + '\n') || all.startsWith('['));
        QVERIFY(all.endsWith("capture:req | round=39 i=49\n"));
    }

    void writeFormatsLineAndFeedsBuffer()
    {
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QVERIFY(TakewordLog::filePath().startsWith(runtime.path()));
        QVERIFY(TakewordLog::filePath().endsWith("/lumo_takeword_debug.log"));

        // The buffer is process-wide and still holds lines from earlier tests; markSent makes the
        // tail start here.
        TakewordLog::markSent();
        TakewordLog::write(QStringLiteral("capture:req"), QStringLiteral("pos=(812,433) takewordEnabled=1"));
        TakewordLog::write(QStringLiteral("lookup:req"), QStringLiteral("a\nb"));
        const QByteArray tail = TakewordLog::unsentTail();
        // The format is [hh:mm:ss.zzz] tag | message, and a break inside a message is kept as is.
        const QRegularExpression shape(
            R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] capture:req \| pos=\(812,433\) takewordEnabled=1\n)"
            R"(\[\d\d:\d\d:\d\d\.\d\d\d\] lookup:req \| a\nb\n$)");
        QVERIFY2(shape.match(QString::fromUtf8(tail)).hasMatch(), tail.constData());

        QVERIFY(TakewordLog::flush(5000));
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
        // blockingMap returns only when all four writers are done, so the tail already holds 800
        // lines.
        QtConcurrent::blockingMap(writers, [](int w) {
            for (int i = 0; i < 200; ++i)
                TakewordLog::write(QStringLiteral("t:%1").arg(w), QString::number(i));
        });
        QCOMPARE(TakewordLog::unsentTail().count('\n'), 800);
        QVERIFY(TakewordLog::flush(5000));
        QFile f(TakewordLog::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QCOMPARE(all.count('\n'), 800);
        // Each writer's lines reach the file in the order it wrote them.
        QList<int> next {0, 0, 0, 0};
        static const QRegularExpression entry(QStringLiteral(R"(\] t:(\d) \| (\d+)$)"));
        for (const QByteArray& line : all.split('\n')) {
            const QRegularExpressionMatch m = entry.match(QString::fromUtf8(line));
            if (!m.hasMatch())
                continue;
            const int w = m.captured(1).toInt();
            QCOMPARE(m.captured(2).toInt(), next[w]++);
        }
        QCOMPARE(next, QList<int>({200, 200, 200, 200}));
    }

    void noticeThrottle()
    {
        // A call passes once 60000 ms have gone by since the last passing call; refused calls do
        // not restart the wait, and exactly 60000 ms passes.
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
