// Measuring helpers shared by the grid benchmarks: memory of the process and
// its engine processes, times and memory in separate runs, waiting with the
// event loop running (sampling memory while waiting in a memory run),
// running a script in the page and waiting for its value, the first-rows
// probe, one painted frame, best and median of runs, and reading a child
// run's results.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace benchkit {

// ------------------------------------------------------------ memory

// Memory (kB) of the process and of all its descendants: the sum of their
// resident sizes, and the sum of their proportional sizes (a page shared by
// n of them counts 1/n in each, so the engine's libraries, mapped by every
// one of its processes, count once).
struct TreeMemory {
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    qint64 anonKb = 0; // Pss_Anon + Pss_Shmem
};

inline TreeMemory treeMemory(qint64 root)
{
    std::multimap<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the name may hold blanks and brackets.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1)
            children.emplace(rest[1].toLongLong(), pid);
    }
    TreeMemory total;
    std::vector<qint64> todo{root};
    while (!todo.empty()) {
        const qint64 pid = todo.back();
        todo.pop_back();
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (rollup.open(QIODevice::ReadOnly)) {
            for (const QByteArray &l : rollup.readAll().split('\n')) {
                if (l.startsWith("Rss:"))
                    total.rssKb += l.mid(4).simplified().split(' ').value(0).toLongLong();
                else if (l.startsWith("Pss:"))
                    total.pssKb += l.mid(4).simplified().split(' ').value(0).toLongLong();
                else if (l.startsWith("Pss_Anon:"))
                    total.anonKb += l.mid(9).simplified().split(' ').value(0).toLongLong();
                else if (l.startsWith("Pss_Shmem:"))
                    total.anonKb += l.mid(10).simplified().split(' ').value(0).toLongLong();
            }
        }
        auto range = children.equal_range(pid);
        for (auto it = range.first; it != range.second; ++it)
            todo.push_back(it->second);
    }
    return total;
}

// The highest memory seen since the last resetPeak(); sample() looks at most
// every 20 ms, and not at all while g_sampling is false.
inline TreeMemory g_peak;
inline QElapsedTimer g_sampleClock;
inline bool g_sampling = true;

inline void sample()
{
    if (!g_sampling || (g_sampleClock.isValid() && g_sampleClock.elapsed() < 20))
        return;
    g_sampleClock.start();
    const TreeMemory now = treeMemory(QCoreApplication::applicationPid());
    g_peak.rssKb = std::max(g_peak.rssKb, now.rssKb);
    g_peak.pssKb = std::max(g_peak.pssKb, now.pssKb);
    g_peak.anonKb = std::max(g_peak.anonKb, now.anonKb);
}

// Forgets the peak and takes a first sample at once.
inline void resetPeak()
{
    g_peak = TreeMemory();
    g_sampleClock.invalidate();
    sample();
}

// ------------------------------------------------------------ times or memory

// A run measures either times or memory, never both: reading the memory
// files of every process of the tree every 20 ms takes the cores the engine
// works on and stretches the times measured beside it (by 10-60 %). A times
// run does not sample at all; a memory run samples and its times are not
// reported. A benchmark runs both kinds, each in a process of its own, and
// interleaves them and its designs.
enum class Measure { Times, Memory };

inline const char *measureName(Measure m)
{
    return m == Measure::Memory ? "memory" : "times";
}

inline Measure measureOf(const QString &name)
{
    return name == QLatin1String("memory") ? Measure::Memory : Measure::Times;
}

// Sets what this run measures (sampling on only for memory).
inline void measureOnly(Measure m)
{
    g_sampling = m == Measure::Memory;
}

// ------------------------------------------------------------ waiting

inline bool waitFor(const std::function<bool()> &cond, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // As the application's event loop does: objects let go with
        // deleteLater go (processEvents alone leaves those of this level).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sample();
    }
    return true;
}

// How long evalSync waits for a script's value.
inline int g_evalTimeoutMs = 120000;

inline QVariant evalSync(QWebEnginePage *page, const QString &code)
{
    bool done = false;
    QVariant out;
    page->runJavaScript(code, [&](const QVariant &v) {
        out = v;
        done = true;
    });
    waitFor([&] { return done; }, g_evalTimeoutMs);
    return out;
}

// Waits until one more frame has been painted.
inline bool waitForPaint(QWebEnginePage *page, int ms)
{
    evalSync(page, QStringLiteral("window.__painted = false;"
                                  " requestAnimationFrame(function(){ window.__painted = true; }); 1"));
    return waitFor([&] { return evalSync(page, QStringLiteral("window.__painted === true")).toBool(); }, ms);
}

// ------------------------------------------------------------ first rows

// Notes (window.__firstRowsAt, epoch ms) the time of the first frame painted
// after an element matching the selector is in the document.
inline QString firstRowsProbe(const QString &selector)
{
    return QStringLiteral(R"js(
(function () {
    function tick() {
        if (document.querySelector('%1')) {
            requestAnimationFrame(function () {
                window.__firstRowsAt = performance.timeOrigin + performance.now();
            });
            return;
        }
        requestAnimationFrame(tick);
    }
    requestAnimationFrame(tick);
})();
)js")
        .arg(selector);
}

// The probe as a script run at the creation of every document.
inline QWebEngineScript firstRowsScript(const QString &selector)
{
    QWebEngineScript probe;
    probe.setName(QStringLiteral("firstRowsProbe"));
    probe.setInjectionPoint(QWebEngineScript::DocumentCreation);
    probe.setWorldId(QWebEngineScript::MainWorld);
    probe.setSourceCode(firstRowsProbe(selector));
    return probe;
}

// Puts the probe in every document the page creates from now on.
inline void installFirstRowsProbe(QWebEnginePage *page, const QString &selector)
{
    page->scripts().insert(firstRowsScript(selector));
}

// The same for every page of the profile.
inline void installFirstRowsProbe(QWebEngineProfile *profile, const QString &selector)
{
    profile->scripts()->insert(firstRowsScript(selector));
}

// ------------------------------------------------------------ the machine

// The machine's load averages over 1, 5 and 15 minutes ("?" where they
// cannot be read): the figures are only as steady as the machine.
inline QString loadAverages()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

// ------------------------------------------------------------ statistics

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double best(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The best and the median of the runs of one figure.
struct Spread {
    double best = 0, median = 0;
};

inline Spread spread(const std::vector<double> &v)
{
    return {best(v), median(v)};
}

// The figures of runs by name, in the order of their first run.
struct Figures {
    std::vector<QString> names;
    std::map<QString, std::vector<double>> runs;
    void add(const QString &name, double value)
    {
        if (!runs.count(name))
            names.push_back(name);
        runs[name].push_back(value);
    }
    Spread of(const QString &name) const
    {
        const auto it = runs.find(name);
        return it == runs.end() ? Spread() : spread(it->second);
    }
};

// "best / median" of one figure, in whole units.
inline QString bestMedian(const Figures &f, const char *name)
{
    const Spread sp = f.of(QString::fromLatin1(name));
    return QStringLiteral("%1 / %2").arg(sp.best, 0, 'f', 0).arg(sp.median, 0, 'f', 0);
}

// "median ratio (best ratio)" of one figure of two designs.
inline QString ratioText(const Figures &a, const Figures &b, const char *name)
{
    const Spread x = a.of(QString::fromLatin1(name)), y = b.of(QString::fromLatin1(name));
    return QStringLiteral("%1 (best %2)")
        .arg(y.median > 0 ? x.median / y.median : 0, 0, 'f', 3)
        .arg(y.best > 0 ? x.best / y.best : 0, 0, 'f', 3);
}

// The "KEY value" pairs of a child run's lines that start with "RESULT ".
inline std::map<QString, double> resultsOf(const QByteArray &output)
{
    std::map<QString, double> out;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> f = line.mid(7).simplified().split(' ');
        for (qsizetype i = 0; i + 1 < f.size(); i += 2)
            out[QString::fromLatin1(f[i])] = f[i + 1].toDouble();
    }
    return out;
}

} // namespace benchkit
