#pragma once
// The real Lumo10k program driven from outside, as a user meets it: signed in
// through a stored session against a running lumo_server, on the test
// desktop, its take-word log read back from the file it writes.
//
// The program and this process share a private home (HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR), so a token stored here is
// the token the program reads at start. Call useHomeInThisProcess() before
// anything here touches QSettings.
#include "account/tokenstore.h"
#include "platform/accessibility.h"
#include "platform/pointer.h"
#include "platform/windows.h"
#include "tests/server/lumoserverprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace e2e {

// Runs a short command line tool to its end; its standard output.
inline bool tool(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode() == 0;
}

inline QPoint pointer()
{
    platform::Point p;
    return platform::pointerPosition(&p) ? QPoint(p.x, p.y) : QPoint(-1, -1);
}

// Puts the pointer at a point (a warp, which only the program's position
// poll sees) and waits until it is there.
inline bool movePointer(const QPoint& to)
{
    if (!tool(QStringLiteral("xdotool"),
              {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}))
        return false;
    return QTest::qWaitFor([&] { return pointer() == to; }, 5000);
}

// Moves the pointer to `to` the way a mouse does (a relative motion through
// XTest, which the program hears as motion events) and waits until it is there.
inline bool slidePointer(const QPoint& to)
{
    const QPoint by = to - pointer();
    if (!tool(QStringLiteral("xdotool"),
              {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(by.x()),
               QString::number(by.y())}))
        return false;
    return QTest::qWaitFor([&] { return pointer() == to; }, 5000);
}

// Comes onto `to` in a sharp zig-zag, each move nearly reversing the last,
// the approach the mouse trigger scores as machine-made (human confidence 0).
// Each point is held long enough for the trigger to sample it, never as
// long as a dwell.
inline bool zigzagTo(const QPoint& to)
{
    constexpr int kTurns = 6;
    for (int k = 0; k <= kTurns; ++k) {
        const QPoint at = k == kTurns ? to : to + QPoint(k % 2 ? 40 : -40, -(kTurns - k) * 4);
        if (!slidePointer(at))
            return false;
        QTest::qWait(60);
    }
    return true;
}

inline bool pressKey(const QString& key)
{
    return tool(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

inline QRect windowRect(platform::WindowId window)
{
    platform::Rect r;
    return platform::windowRect(window, &r) ? QRect(r.x, r.y, r.width, r.height) : QRect();
}

// The visible top-level windows that a process has mapped.
inline QList<QRect> visibleWindowsOf(int pid)
{
    QByteArray out;
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
         &out);
    QList<QRect> rects;
    for (const QByteArray& id : out.split('\n')) {
        bool ok = false;
        const qulonglong window = id.trimmed().toULongLong(&ok);
        if (ok && window)
            rects << windowRect(platform::WindowId(window));
    }
    return rects;
}

// Words of a text the accessibility bus reports along one screen row,
// with the box the application gives for each; read by stepping across.
inline std::map<QString, QRect> wordsAlongRow(int left, int right, int y)
{
    std::map<QString, QRect> words;
    for (int x = left; x <= right; x += 5) {
        const platform::AccessibleElement e = platform::accessibleAt({x, y}, 2000);
        if (e.status != 0 || !e.wordRead || e.wordRects.empty())
            continue;
        const platform::Rect& r = e.wordRects.front();
        const QString word = QString::fromStdString(e.wordText).trimmed();
        if (!word.isEmpty() && r.width > 0 && r.height > 0)
            words.emplace(word, QRect(r.x, r.y, r.width, r.height));
    }
    return words;
}

// A fresh home for one run; the program and this process use it.
class Home {
public:
    Home()
    {
        if (qEnvironmentVariableIsSet("LUMO_KEEP_TEST_HOME")) {
            m_dir.setAutoRemove(false);
            qInfo("home kept: %s", qPrintable(m_dir.path()));
        }
        for (const char* sub : {"home", "config", "data", "cache", "runtime"})
            QDir(m_dir.path()).mkpath(QLatin1String(sub));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isValid() const { return m_dir.isValid(); }
    QString path(const char* sub) const { return m_dir.filePath(QLatin1String(sub)); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return env;
    }

    void useHomeInThisProcess() const
    {
        const QProcessEnvironment env = environment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
    }

    QString takewordLogPath() const { return path("runtime") + QStringLiteral("/lumo_takeword_debug.log"); }

private:
    QTemporaryDir m_dir;
};

// One run of build/bin/Lumo10k.
class Program {
public:
    explicit Program(const Home& home)
        : m_home(home)
    {
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    static QString binary() { return QStringLiteral(LUMO10K_BINARY); }
    // Runs another copy of the program (an installed tree) instead of binary().
    void setBinary(const QString& path) { m_binary = path; }

    // A variable for the next start on top of the home's (a private session bus).
    void setEnvironment(const QString& name, const QString& value) { m_extraEnvironment.insert(name, value); }

    bool start(const QString& serverUrl)
    {
        QProcessEnvironment env = m_home.environment();
        env.insert(QStringLiteral("LUMO10K_SERVER_URL"), serverUrl);
        env.insert(QStringLiteral("LUMO10K_SERVER_URL_V2"), serverUrl);
        env.insert(m_extraEnvironment);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_home.path("runtime") + QStringLiteral("/program-output.txt"));
        m_storeBefore = storeStamp();
        m_process.start(m_binary.isEmpty() ? binary() : m_binary, {});
        return m_process.waitForStarted(10000);
    }

    // The start-up check with the server has passed: the program has asked
    // for the learning progress after it, and saved what came back.
    bool waitUntilSignedIn(int timeoutMs = 30000)
    {
        return QTest::qWaitFor(
            [this] {
                const QString stamp = storeStamp();
                return running() && !stamp.isEmpty() && stamp != m_storeBefore;
            },
            timeoutMs);
    }

    // Every usage file under the home, with when it was written: the
    // program's is one of them.
    QString storeStamp() const
    {
        QStringList stamps;
        QDirIterator it(m_home.path("data"), {QStringLiteral("use_store.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            stamps << info.filePath() + QLatin1Char('@') + QString::number(info.lastModified().toMSecsSinceEpoch());
        }
        stamps.sort();
        return stamps.join(QLatin1Char('|'));
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    int pid() const { return int(m_process.processId()); }
    QProcess& process() { return m_process; }
    QString output() const
    {
        QFile f(m_home.path("runtime") + QStringLiteral("/program-output.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Take-word lines written since the last call, as "tag | detail".
    QStringList takeLines()
    {
        QFile f(m_home.takewordLogPath());
        QStringList lines;
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        if (f.size() < m_logOffset)
            m_logOffset = 0;
        f.seek(m_logOffset);
        const QByteArray bytes = f.readAll();
        const qsizetype complete = bytes.lastIndexOf('\n') + 1;
        m_logOffset += complete;
        for (const QString& raw :
             QString::fromUtf8(bytes.left(complete)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype close = raw.indexOf(QLatin1String("] "));
            lines << (close >= 0 ? raw.mid(close + 2) : raw);
        }
        return lines;
    }

    // Collects lines until one equals `line` (or starts with it when it
    // ends in '*'); everything collected stays in seen().
    bool waitForLine(const QString& line, int timeoutMs = 20000)
    {
        const bool prefix = line.endsWith(QLatin1Char('*'));
        const QString stem = prefix ? line.chopped(1) : line;
        auto found = [&] {
            for (const QString& l : std::as_const(m_seen))
                if (prefix ? l.startsWith(stem) : l == stem)
                    return true;
            return false;
        };
        return QTest::qWaitFor(
            [&] {
                m_seen += takeLines();
                return found();
            },
            timeoutMs);
    }
    QStringList& seen() { return m_seen; }
    void clearSeen()
    {
        m_seen += takeLines();
        m_seen.clear();
    }
    bool sawTag(const QString& tag) const
    {
        for (const QString& l : m_seen)
            if (l.section(QLatin1String(" | "), 0, 0) == tag)
                return true;
        return false;
    }

    // The card: a visible window of the program bigger than a tray icon,
    // beside `pointer` (tray messages appear by the tray, far from it).
    QRect cardNear(const QPoint& pointer) const
    {
        for (const QRect& r : visibleWindowsOf(pid()))
            if (r.width() > 100 && r.height() > 60 && r.adjusted(-60, -60, 60, 60).contains(pointer))
                return r;
        return QRect();
    }
    QString windowList() const
    {
        QStringList list;
        for (const QRect& r : visibleWindowsOf(pid()))
            list << QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        return list.join(QLatin1Char(' '));
    }

    // Quits the way the desktop asks a program to; true when it ended by itself.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        if (m_process.waitForFinished(10000))
            return m_process.exitStatus() == QProcess::NormalExit;
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }

private:
    const Home& m_home;
    QString m_binary;
    QProcessEnvironment m_extraEnvironment;
    QProcess m_process;
    QString m_storeBefore;
    qint64 m_logOffset = 0;
    QStringList m_seen;
};

// The login dialog (400 x 420) among the program's visible windows; 0 while none.
inline platform::WindowId loginDialogOf(int pid)
{
    QByteArray out;
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
         &out);
    for (const QByteArray& id : out.split('\n')) {
        bool ok = false;
        const qulonglong window = id.trimmed().toULongLong(&ok);
        if (ok && window && windowRect(platform::WindowId(window)).size() == QSize(400, 420))
            return platform::WindowId(window);
    }
    return 0;
}

// Signs in through the program's login dialog with the keyboard, as a user
// does; "记住登录状态" stays checked as the dialog offers it.
inline bool typeLogin(platform::WindowId dialog, const QString& email, const QString& password)
{
    const QString id = QString::number(dialog);
    return tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id})
        && tool(QStringLiteral("xdotool"),
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), email})
        && pressKey(QStringLiteral("Tab"))
        && tool(QStringLiteral("xdotool"),
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password})
        && pressKey(QStringLiteral("Return"));
}

// The take-word line of a word that was looked up and shown.
inline QString shownLine(const QString& word)
{
    return QStringLiteral("lookup:shown | word='%1' defValid ok").arg(word);
}

// The server as a new user meets it: its own challenge settings, not the
// switched-off ones of the server suites (which hid a lock-out of every
// lookup once).
inline LumoServerOptions serverDefaults()
{
    LumoServerOptions options;
    options.serverChallengeDefaults = true;
    return options;
}

// A running server with one user, that user's session stored in `home`, and
// the program started against the server and past its start-up check; the
// pointer waits at `away`. Returns an empty string, or what went wrong.
inline QString startSignedIn(const Home& home, LumoServerProcess& server, Program& program, const QString& email,
                             const QPoint& away, const LumoServerOptions& options = serverDefaults())
{
    home.useHomeInThisProcess();
    if (!server.start(options))
        return server.errorString();
    const QString token = server.createUser(email, QStringLiteral("secret123"));
    if (token.isEmpty())
        return server.errorString();
    storeToken(token);
    if (storedToken() != token)
        return QStringLiteral("the session token was not stored");
    if (!movePointer(away))
        return QStringLiteral("the pointer did not move");
    if (!program.start(server.baseUrl()))
        return program.process().errorString();
    if (!program.waitUntilSignedIn())
        return QStringLiteral("not signed in; output:\n") + program.output();
    return QString();
}

} // namespace e2e
