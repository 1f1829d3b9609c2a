// The report over a collector's journal: 500 desks, a month, 200,000 of the
// program's entries among 2,000,000 of other programs, one journal file per
// desk as systemd-journal-remote writes them. The report (JSON and text) is
// timed against journalctl selecting the same entries as JSON, in the same
// run, both warm from the page cache, with the peak memory of each.
//
//   bench_report [--behalten DIR] [--programm PATH] [--runden N]
//
// --behalten keeps the generated journal in DIR, and a DIR that already holds
// one is used as it is. --programm times another program (a stand-in).
//
// systemd-journal-remote splits by host only what it receives over the network;
// from a file it writes one journal. So each desk's month goes to a run of its
// own into remote-pc-NNN.journal, the name a collector gives that desk's file.
#include "Timing.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Per desk 400 and 4,000 entries, times 500 desks, give the 200,000 and 2,000,000. The 400 is a
// quota that generate() must meet exactly: deskJournal() aborts on any other number, and main()
// compares journalctl's count with the product.
constexpr int desks = 500, programEntriesPerDesk = 400, noisePerDesk = 4000, days = 30;
constexpr qint64 second = 1000000; // journal timestamps are microseconds

// These ids are used twice: programEntry() writes them as MESSAGE_ID, and main() hands them to
// journalctl as its filter. After a change, a journal kept with --behalten no longer matches, and
// the count check in main() stops the run.
const char *const idStarted = "2239a9c898b849d88cf636a2edd45721";
const char *const idShare = "1f7c0cad209043e3aab942c16c082900";
const char *const idOutage = "8a694f3a2f4e4ee592ebbe52ab460c3d";
const char *const idCause = "19d37809cc7a4bb9a40a7fb07355e599";
const char *const idReturned = "952301adf4b44ea6ad5b08c57fbddda2";
const char *const idEnded = "a7eac5bcb62b4752bc5c2dd40248611f";

// Own generator: the same journal from the same seed with any standard library.
struct Random
{
    // The whole state, seeded by aggregate initialisation. One generator serves the entire journal
    // in sequence, so adding, dropping or moving a single draw changes everything generated after
    // it.
    quint64 s;
    quint64 next()
    {
        // The state moves on by an odd constant and wraps modulo 2^64, which unsigned arithmetic
        // defines. The lines below only scramble a copy of it.
        quint64 z = (s += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // Both ends are included: range(0, 99) takes next() modulo 100. It needs lo <= hi, as hi == lo
    // - 1 would divide by zero. One call costs one draw.
    qint64 range(qint64 lo, qint64 hi) { return lo + qint64(next() % quint64(hi - lo + 1)); }
    // Drops 11 bits and scales the upper 53, as many as a double holds exactly, into 0 <= x < 1.
    // So p = 0 is never true and p = 1 always is.
    bool chance(double p) { return double(next() >> 11) * 0x1.0p-53 < p; }
    // Two draws, each padded to 16 digits, so the result keeps 32 digits even when a number starts
    // with zeros. Boot and machine ids come from here.
    QByteArray hex()
    {
        return QByteArray::number(next(), 16).rightJustified(16, '0') +
               QByteArray::number(next(), 16).rightJustified(16, '0');
    }
};

// The strings go to different places: mount into DRAHTWACHT_SHARE, server into the cause texts and
// a kernel message, path into the program's messages and DRAHTWACHT_PATH. Desks refer to a share
// by its index in the table below, so its order decides which one gets the most desks.
struct Share
{
    const char *mount, *server, *path;
};
// Most desks on the office's main server, as in a real office.
const Share shares[] = {
    {"cifs //fs1/daten", "fs1", "/srv/daten/pruef.txt"},
    {"cifs //fs2/projekte", "fs2", "/mnt/projekte/pruef.txt"},
    {"nfs4 nas1:/export/archiv", "nas1", "/mnt/archiv/pruef.txt"},
    {"fuse.sshfs buero@backup1:/srv/ablage", "backup1", "/home/buero/ablage/pruef.txt"},
};

// The values index causeKeyword, so both lists must keep the same order and length.
enum Cause { ServerSilent, Unreachable, Refused, FileMissing, NoPermission };
const char *const causeKeyword[] = {"server-silent", "unreachable", "refused", "file-missing",
                                    "no-permission"};

// The text for people that goes with causeKeyword. It appears in the message and again in
// DRAHTWACHT_REASON, so it must stay on one line: a line break would end the field in the export
// format.
QByteArray causeText(Cause cause, const Share &share)
{
    const QByteArray server = QByteArray("der Server ") + share.server;
    switch (cause) {
    case ServerSilent:
        return "Zeitlimit überschritten, " + server +
               " antwortet nicht: Server und Netzwerkverbindung prüfen";
    case Unreachable:
        return server + " ist im Netzwerk nicht erreichbar: Netzwerkkabel, WLAN oder VPN prüfen";
    case Refused:
        return server + " lehnt die Verbindung ab: er ist erreichbar, sein Dienst für die Freigabe "
                        "aber nicht";
    case FileMissing:
        return "Testdatei fehlt: der Ordner antwortet, die Datei ist nicht da; die Verbindung ist "
               "in Ordnung";
    case NoPermission:
        // Leaves the switch for the return below it, so the function returns a text on every path.
        break;
    }
    return "keine Berechtigung für die Testdatei: die Zugriffsrechte in der Freigabe prüfen";
}

// Takes whole seconds. 3725 gives "1 h 02 min 05 s", 75 gives "1 min 15 s", 42 gives "42 s" and 0
// gives "unter 1 s". Minutes are padded to two digits only behind hours.
QByteArray duration(qint64 s)
{
    if (s < 1)
        return "unter 1 s";
    if (s >= 3600)
        return QStringLiteral("%1 h %2 min %3 s")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QChar(u'0'))
            .arg(s % 60, 2, 10, QChar(u'0'))
            .toUtf8();
    if (s >= 60)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0')).toUtf8();
    return QByteArray::number(s) + " s";
}

QByteArray failures(qint64 n)
{
    return QByteArray::number(n) + (n == 1 ? " Fehlversuch" : " Fehlversuche");
}

struct Outage
{
    qint64 from, to; // to past the run's end: the run ends during the outage
    Cause cause;
    // 0 means the cause stays the same; changedTo counts only when this is set. A set value costs
    // one more entry in the desk's quota.
    qint64 changeAt = 0;
    Cause changedTo = ServerSilent;
};

// One working day of a desk, from boot to shutdown, with the program running from start to end
// inside it. The times satisfy boot < start < end < shutdown, so entries of other programs can
// fall before and after the program's own.
struct Run
{
    qint64 boot, start, end, shutdown;
    QByteArray bootId;
    qint64 pid;
    // In the order they were placed, not by time; deskJournal() sorts the finished entries. Entry
    // points into this vector, so it must not grow once the entries are being built.
    std::vector<Outage> outages;
    // Keeps outages at least 2 s apart, so the entries of two outages do not interleave. With one
    // from 100 s to 110 s, a new one may start at 112 s but not at 111 s.
    bool free(qint64 from, qint64 to) const
    {
        for (const Outage &o : outages)
            if (from < o.to + 2 * second && o.from < to + 2 * second)
                return false;
        return true;
    }
};

// A server failing for every desk on it at once.
struct Incident
{
    // An index into shares. Only desks assigned to that share take the incident over, each with
    // its own small delay.
    int share;
    qint64 from, to;
    Cause cause;
    qint64 changeAt;
    Cause changedTo;
};

// Noise is written by noise(), the rest by programEntry(), whose default branch is Ended. A new
// kind needs a case there and a place in the budget in generate().
enum Kind { Noise, Started, ShareWatched, Began, CauseChanged, Returned, Ended };

struct Entry
{
    qint64 at;
    Kind kind;
    // Both pointers are borrowed from the desk's runs. outage is null for Noise, Started and
    // ShareWatched, and for Ended unless the run ends during an outage.
    const Run *run;
    const Outage *outage;
};

// Other programs' entries on a desk, some of them naming the program or its share.
void noise(QByteArray &out, Random &r, const Share &share)
{
    // In the texts %1 stands for a random number, %2 for the desk's server and %3 for the last
    // part of an address. An empty exe marks a kernel message; an empty unit or messageId leaves
    // that field out.
    static const struct
    {
        const char *ident, *exe, *unit;
        int priority;
        const char *messageId;
        const char *text;
    } kinds[] = {
        {"systemd", "/usr/lib/systemd/systemd", "init.scope", 6, "39f53479d3a045ac8e11786248231fbf",
         "Started session-%1.scope - Session %1 of User buero."},
        {"systemd", "/usr/lib/systemd/systemd", "init.scope", 6, "7d4958e842da4a758f6c1cdc7b36dcc5",
         "Starting packagekit.service - PackageKit Daemon..."},
        {"kernel", "", "", 4, "",
         "CIFS: VFS: \\\\%2 has not responded in 180 seconds. Reconnecting..."},
        {"kernel", "", "", 6, "",
         "e1000e 0000:00:1f.6 eno1: NIC Link is Up 1000 Mbps Full Duplex, Flow Control: None"},
        {"NetworkManager", "/usr/sbin/NetworkManager", "NetworkManager.service", 6, "",
         "<info>  [%1.5521] dhcp4 (eno1): state changed new lease, address=192.0.2.%3"},
        {"gnome-shell", "/usr/bin/gnome-shell", "user@1000.service", 4, "",
         "Notification from drahtwacht: Verbindung unterbrochen (id %1)"},
        {"CRON", "/usr/sbin/cron", "cron.service", 6, "",
         "(root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 1)"},
        {"sshd", "/usr/sbin/sshd", "ssh.service", 6, "",
         "Accepted publickey for admin from 192.0.2.%3 port %1 ssh2: ED25519 SHA256:q3Vd"},
        {"pulseaudio", "/usr/bin/pulseaudio", "user@1000.service", 4, "",
         "W: [pulseaudio] sink-input.c: Failed to create sink input: sink is suspended."},
        {"dbus-daemon", "/usr/bin/dbus-daemon", "dbus.service", 5, "",
         "[system] Successfully activated service 'org.freedesktop.PackageKit'"},
        {"systemd-logind", "/usr/lib/systemd/systemd-logind", "systemd-logind.service", 6,
         "8d45620c1a4348dbb17410da57c60c66", "New session %1 of user buero."},
        {"firefox-esr", "/usr/lib/firefox-esr/firefox-esr", "user@1000.service", 3, "",
         "[Parent %1, Main Thread] WARNING: Failed to connect to proxy"},
        {"sudo", "/usr/bin/sudo", "", 5, "",
         "admin : TTY=pts/0 ; PWD=/home/admin ; USER=root ; COMMAND=/usr/bin/systemctl restart "
         "drahtwacht-sammler"},
        {"rsyslogd", "/usr/sbin/rsyslogd", "rsyslog.service", 6, "",
         "action 'action-1-builtin:omfwd' resumed (module 'builtin:omfwd') [v8.2302.0 try "
         "https://www.rsyslog.com/e/2359 ]"},
    };
    const auto &k = kinds[r.next() % std::size(kinds)];
    // Compared as string_view, because == on two char pointers would compare addresses. Only
    // "systemd" itself gets process 1; "systemd-logind" gets a random number like the others.
    const qint64 pid = k.ident == std::string_view("systemd") ? 1 : r.range(300, 40000);
    out += "PRIORITY=" + QByteArray::number(k.priority) + "\nSYSLOG_IDENTIFIER=" + k.ident + '\n';
    // _COMM is the file name from exe, cut to 15 characters as Linux does with process names:
    // /usr/lib/systemd/systemd becomes "systemd". Kernel messages carry no process fields.
    if (*k.exe)
        out += "_TRANSPORT=journal\n_PID=" + QByteArray::number(pid) + "\n_UID=0\n_GID=0\n_COMM=" +
               QByteArray(k.exe).mid(QByteArray(k.exe).lastIndexOf('/') + 1, 15) +
               "\n_EXE=" + k.exe + '\n';
    else
        out += "_TRANSPORT=kernel\nSYSLOG_FACILITY=0\n";
    if (*k.unit)
        out += QByteArray("_SYSTEMD_UNIT=") + k.unit + '\n';
    if (*k.messageId)
        out += QByteArray("MESSAGE_ID=") + k.messageId + '\n';
    // Both numbers are drawn even if the text has no place for them, so rewording a text does not
    // shift the random sequence. A repeated %1 gets the same number each time, as in
    // "session-%1.scope - Session %1".
    out += "MESSAGE=" +
           QByteArray(k.text)
               .replace("%1", QByteArray::number(r.range(1, 99999)))
               .replace("%2", share.server)
               .replace("%3", QByteArray::number(r.range(2, 254))) +
           '\n';
}

// Appends one entry of the program without the blank line that ends it, which deskJournal() adds.
// Began, CauseChanged and Returned need e.outage set; Noise must not come here.
void programEntry(QByteArray &out, const Entry &e, const Share &share)
{
    const Outage *o = e.outage;
    QByteArray message, id, fields;
    // Informational, kept by Started and Ended; the other kinds raise it to 5 or 4.
    int priority = 6;
    const QByteArray place = QByteArray("Schreibtest ") + share.path;
    const QByteArray mount = QByteArray("DRAHTWACHT_SHARE=") + share.mount + '\n';
    // Gives whole seconds and the failed tests in that time, one per 2 s to match the interval in
    // the start message, and at least one. 75 s give 37 failures; 1.4 s give 1 s and 1 failure.
    const auto after = [](qint64 from, qint64 to) {
        const qint64 s = (to - from) / second;
        return std::pair{s, std::max<qint64>(1, s / 2)};
    };
    switch (e.kind) {
    case Started:
        id = idStarted, message = "Überwachung gestartet: " + place + ", Intervall 2000 ms",
        fields = mount;
        break;
    case ShareWatched:
        id = idShare, message = QByteArray("Überwachte Freigabe jetzt: ") + share.mount,
        fields = mount, priority = 5;
        break;
    case Began:
        id = idOutage, priority = 4;
        message = "Verbindung unterbrochen: " + place + ": " + causeText(o->cause, share);
        // Keyword and text come from the same cause, so the field for programs and the field for
        // people agree.
        fields = mount + "DRAHTWACHT_CAUSE=" + causeKeyword[o->cause] +
                 "\nDRAHTWACHT_REASON=" + causeText(o->cause, share) + '\n';
        break;
    case CauseChanged:
        id = idCause, priority = 4;
        message = "Ursache jetzt: " + causeText(o->changedTo, share);
        fields = QByteArray("DRAHTWACHT_CAUSE=") + causeKeyword[o->changedTo] +
                 "\nDRAHTWACHT_REASON=" + causeText(o->changedTo, share) + '\n';
        break;
    case Returned: {
        id = idReturned, priority = 5;
        // An outage of 75 s reads "Verbindung wieder da nach 1 min 15 s, 37 Fehlversuche", with
        // the same two numbers in the fields below.
        const auto [s, n] = after(o->from, o->to);
        message = "Verbindung wieder da nach " + duration(s) + ", " + failures(n);
        fields = "DRAHTWACHT_FAILURES=" + QByteArray::number(n) +
                 "\nDRAHTWACHT_DURATION_S=" + QByteArray::number(s) + '\n';
        break;
    }
    default:
        id = idEnded, message = "Überwachung beendet";
        if (o) {
            // Measured up to this entry and not to o->to, which lies past the end of the run for
            // an outage still open.
            const auto [s, n] = after(o->from, e.at);
            message += ", Verbindung seit " + duration(s) + " unterbrochen, " + failures(n);
            fields = "DRAHTWACHT_FAILURES=" + QByteArray::number(n) +
                     "\nDRAHTWACHT_DURATION_S=" + QByteArray::number(s) + '\n';
        }
    }
    // The fixed part ends in a line break and each filled fields string does too, so an empty
    // fields leaves no stray blank line, which would end the entry early.
    out +=
        "PRIORITY=" + QByteArray::number(priority) +
        "\nSYSLOG_IDENTIFIER=drahtwacht\nSYSLOG_FACILITY=1\n"
        "_TRANSPORT=journal\n_PID=" +
        QByteArray::number(e.run->pid) +
        "\n_UID=1000\n_GID=1000\n_COMM=drahtwacht\n_EXE=/usr/bin/drahtwacht\nMESSAGE=" + message +
        "\nMESSAGE_ID=" + id + "\nDRAHTWACHT_MODE=Schreibtest\nDRAHTWACHT_PATH=" + share.path +
        '\n' + fields;
}

// The month of one desk, in the journal export format.
QByteArray deskJournal(int desk, int shareIndex, std::vector<Run> &runs, Random &r)
{
    const Share &share = shares[shareIndex];
    std::vector<Entry> entries;
    for (const Run &run : runs) {
        entries.push_back({run.start, Started, &run, nullptr});
        // One millisecond later, so that sorting by time keeps it behind the start entry.
        entries.push_back({run.start + 1000, ShareWatched, &run, nullptr});
        // The outage still running when the program ends. There is at most one: two of them would
        // both cover the run's end, which free() rules out.
        const Outage *open = nullptr;
        for (const Outage &o : run.outages) {
            entries.push_back({o.from, Began, &run, &o});
            if (o.changeAt)
                entries.push_back({o.changeAt, CauseChanged, &run, &o});
            // The budget in generate() tests the same condition. If the two differ, the check for
            // exactly 400 entries below aborts.
            if (o.to < run.end)
                entries.push_back({o.to, Returned, &run, &o});
            else
                open = &o;
        }
        entries.push_back({run.end, Ended, &run, open});
    }
    if (entries.size() != programEntriesPerDesk)
        qFatal("desk %d: %zu of the program's entries", desk, entries.size());
    for (int i = 0; i < noisePerDesk; ++i) {
        const Run &run = runs[r.next() % runs.size()];
        // Anywhere between boot and shutdown, so no entry lies before its boot and the monotonic
        // time below stays positive.
        entries.push_back({r.range(run.boot, run.shutdown), Noise, &run, nullptr});
    }
    // The entries were collected run by run with the noise at the end, so they need sorting. A
    // stable sort also fixes the order of equal times; with std::sort it could differ between
    // standard libraries, and noise() draws in this order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.at < b.at; });
    // Desk 0 becomes pc-001, the same number that generate() puts in the journal's file name.
    const QByteArray host = "pc-" + QByteArray::number(desk + 1).rightJustified(3, '0');
    // One machine id for the whole month, whereas the boot id changes with each run.
    const QByteArray machine = r.hex();
    QByteArray out;
    // About 1.8 MB for 4,400 entries. Only a guess that saves reallocations; longer output still
    // fits.
    out.reserve(entries.size() * 420);
    for (const Entry &e : entries) {
        // The monotonic clock counts from the run's boot, plus 4 s: an entry at the moment of boot
        // gets 4000000. It starts again with each run, together with a new boot id.
        out += "__REALTIME_TIMESTAMP=" + QByteArray::number(e.at) +
               "\n__MONOTONIC_TIMESTAMP=" + QByteArray::number(e.at - e.run->boot + 4 * second) +
               "\n_BOOT_ID=" + e.run->bootId + "\n_MACHINE_ID=" + machine + "\n_HOSTNAME=" + host +
               '\n';
        if (e.kind != Noise)
            programEntry(out, e, share);
        else
            noise(out, r, share);
        // A blank line ends an entry in the export format; without it the next entry's fields
        // would join this one.
        out += '\n';
    }
    return out;
}

// Places an outage of its own on one of the desk's runs; false if it found no room.
bool addOutage(std::vector<Run> &runs, Random &r, bool withChange)
{
    Run &run = runs[r.next() % runs.size()];
    // 70 % last 2 to 30 s. Of the remaining 30 %, 85 % last up to 5 minutes, which is 25.5 % of
    // all, and the last 4.5 % up to an hour.
    const qint64 length = r.chance(0.7)    ? r.range(2, 30)
                          : r.chance(0.85) ? r.range(30, 300)
                                           : r.range(300, 3600);
    const qint64 from = r.range(run.start + 60 * second, run.end - 60 * second);
    const qint64 to = from + length * second + r.range(0, second);
    // Ending 5 s before the run does guarantees a Returned entry, so the caller can count on two
    // entries, or three with a change. On false nothing was added and the caller draws again.
    if (to > run.end - 5 * second || !run.free(from, to))
        return false;
    // Repetition sets the weights: Unreachable 3 in 8, ServerSilent 2 in 8, the others 1 in 8
    // each.
    static const Cause own[] = {ServerSilent, ServerSilent, Unreachable, Unreachable,
                                Unreachable,  FileMissing,  Refused,     NoPermission};
    Outage o{from, to, own[r.next() % std::size(own)]};
    if (withChange) {
        // The middle lies strictly inside, since an outage lasts at least 2 s. The new cause
        // differs from the old one, or the entry would report no change.
        o.changeAt = (from + to) / 2;
        o.changedTo = o.cause == Unreachable ? ServerSilent : Unreachable;
    }
    run.outages.push_back(o);
    return true;
}

// Draws the desks' shares, then the office-wide incidents, then desk after desk, all from one
// generator. Each desk is filled up to its quota and written to its own journal. dir must already
// exist.
void generate(const QString &dir)
{
    Random r{20250303};
    const qint64 month = 1740960000 * second; // Monday, 3 March 2025, 00:00 UTC
    // Day 0 is a Monday, so remainders 5 and 6 are the weekend. The 30 days hold 22 workdays.
    const auto workday = [](int day) { return day % 7 < 5; };
    std::vector<int> deskShare(desks);
    for (int &s : deskShare) {
        const qint64 p = r.range(0, 99);
        // 80 % of the desks use share 0, 10 % share 1, 6 % share 2 and 4 % share 3.
        s = p < 80 ? 0 : p < 90 ? 1 : p < 96 ? 2 : 3;
    }
    std::vector<Incident> incidents;
    for (int i = 0; i < 40; ++i) {
        int day;
        do
            day = int(r.range(0, days - 1));
        while (!workday(day));
        // Starts between 08:30 and 15:30 and lasts at most 15 minutes, so it is over before the
        // earliest end of a run at 16:00.
        const qint64 from =
            month + day * 86400 * second + r.range(8 * 3600 + 1800, 15 * 3600 + 1800) * second;
        const qint64 to = from + r.range(20, 900) * second;
        const qint64 p = r.range(0, 9);
        const Cause cause = p < 6 ? ServerSilent : p < 9 ? Unreachable : Refused;
        // Taking the share of a random desk makes a server fail in proportion to the desks on it.
        // The braces also fix the draws in order from left to right, which function arguments
        // would not.
        incidents.push_back({deskShare[r.next() % desks], from, to, cause,
                             r.chance(0.3) ? (from + to) / 2 : 0,
                             cause == ServerSilent ? Unreachable : ServerSilent});
    }
    QProcess remotes[2];
    QTemporaryDir exports;
    // Does nothing for a process not yet started, whose program is still empty. Otherwise it must
    // be called once per start, because waitForFinished() returns false for a process already
    // collected. Argument 1 is the output file, which names the desk in the message.
    const auto finish = [](QProcess &remote) {
        if (remote.state() == QProcess::NotRunning && remote.program().isEmpty())
            return;
        if (!remote.waitForFinished(-1) || remote.exitCode() != 0)
            qFatal("%s: %s", qPrintable(remote.arguments().value(1)),
                   remote.readAllStandardError().constData());
    };
    for (int desk = 0; desk < desks; ++desk) {
        std::vector<Run> runs;
        for (int day = 0; day < days; ++day) {
            // Besides weekends, a desk stays off on 6 % of the workdays, which leaves it about 21
            // runs.
            if (!workday(day) || r.chance(0.06))
                continue;
            Run run;
            run.boot = month + day * 86400 * second + r.range(7 * 3600, 9 * 3600) * second +
                       r.range(0, second);
            run.start = run.boot + r.range(60, 300) * second;
            run.end = month + day * 86400 * second + r.range(16 * 3600, 18 * 3600 + 1800) * second +
                      r.range(0, second);
            run.shutdown = run.end + r.range(30, 300) * second;
            run.bootId = r.hex();
            run.pid = r.range(1500, 60000);
            for (const Incident &i : incidents) {
                // Each desk notices at its own next test, within the interval.
                const qint64 from = i.from + r.range(0, 2 * second),
                             to = i.to + r.range(0, 2 * second);
                // Skips incidents outside this run, so Began follows the two start entries, and
                // those too close to an outage already placed. The delays above are drawn before
                // this test, whether or not the incident concerns this desk.
                if (i.share == deskShare[desk] && from > run.start + 2 * second && from < run.end &&
                    run.free(from, to))
                    run.outages.push_back({from, to, i.cause,
                                           i.changeAt && i.changeAt + 3 * second < run.end
                                               ? i.changeAt + r.range(0, 2 * second)
                                               : 0,
                                           i.changedTo});
            }
            // Now and then the desk is shut down while its share is away.
            if (r.chance(0.03)) {
                // Setting the end 1 s past the run's end leaves out the Returned entry and makes
                // Ended report the outage instead.
                const qint64 from = run.end - r.range(30, 1800) * second;
                if (run.free(from, run.end + second))
                    run.outages.push_back({from, run.end + second, Unreachable});
            }
            runs.push_back(std::move(run));
        }
        int budget = programEntriesPerDesk;
        for (const Run &run : runs) {
            // Started, ShareWatched and Ended. An outage costs one entry, plus one for a change of
            // cause and one for the return, just as deskJournal() writes them.
            budget -= 3;
            for (const Outage &o : run.outages)
                budget -= 1 + (o.changeAt != 0) + (o.to < run.end);
        }
        while (budget > 0) {
            // With 3 left, a changing outage uses them up; a plain one takes 2 and leaves 1, which
            // no new outage can fill. That last entry comes from a change added to an outage
            // already there. A failed addOutage() leaves the budget as it was.
            const bool change = budget == 1 || (budget >= 3 && r.chance(0.15));
            if (budget == 1) {
                // The one entry left: a cause that changes in an outage of the desk's own.
                for (Run &run : runs)
                    for (Outage &o : run.outages)
                        if (budget == 1 && !o.changeAt && o.to < run.end) {
                            o.changeAt = (o.from + o.to) / 2;
                            o.changedTo = o.cause == Unreachable ? ServerSilent : Unreachable;
                            // Also stops both loops from changing a second outage, since the
                            // condition asks for a budget of 1.
                            budget = 0;
                        }
                if (budget)
                    qFatal("desk %d: no outage to change", desk);
            } else if (addOutage(runs, r, change)) {
                budget -= change ? 3 : 2;
            }
        }
        // Only runs and incidents can overdraw the quota, as the loop above takes no more than is
        // left.
        if (budget < 0)
            qFatal("desk %d: %d entries over", desk, -budget);
        // Two at a time, each from a file of its own: one journal-remote writes while the
        // next desk's month is made.
        QProcess &remote = remotes[desk % 2];
        // Must come before the file is opened: the input is named by desk % 2, so desk 2 would
        // otherwise overwrite what desk 0's process is still reading.
        finish(remote);
        QFile input(exports.filePath(QString::number(desk % 2)));
        if (!input.open(QIODevice::WriteOnly) ||
            input.write(deskJournal(desk, deskShare[desk], runs, r)) < 0)
            qFatal("cannot write %s", qPrintable(input.fileName()));
        // Flushes the buffered rest, so the process started next reads the whole month.
        input.close();
        remote.start(
            QStringLiteral("/lib/systemd/systemd-journal-remote"),
            {QStringLiteral("-o"),
             dir + QStringLiteral("/remote-pc-%1.journal").arg(desk + 1, 3, 10, QChar(u'0')),
             input.fileName()});
        if ((desk + 1) % 50 == 0)
            std::printf("  %d desks written\n", desk + 1), std::fflush(stdout);
    }
    // The last two processes must end before this function returns, as the temporary directory
    // with their input is deleted then and main() counts the entries next.
    finish(remotes[0]);
    finish(remotes[1]);
}

struct Result
{
    double ms;
    double maxRssMb;
    int status; // exit code, or -1 if killed or not run
    qint64 lines;
};

// Global because the SIGALRM handler set in main() needs it to kill a command that runs too long.
pid_t child = 0;

// Runs a command with its output to /dev/null (or counted), its time and peak memory from wait4().
Result run(const QStringList &command, bool countLines = false)
{
    int pipeFds[2] = {-1, -1};
    // Close-on-exec shuts both pipe ends in the started program. Its standard output stays open,
    // since dup2() does not copy that flag.
    if (countLines && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        qFatal("pipe");
    // Owns the bytes that argv points to, so it is filled completely first and must live until the
    // fork.
    std::vector<QByteArray> args;
    for (const QString &a : command)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork, so the time covers starting the program, its output and its end.
    const auto start = std::chrono::steady_clock::now();
    child = ::fork();
    // The child only redirects its output and starts the program. If that fails it leaves with
    // 127, as a shell does, through _exit() so that the parent's buffered output is not printed
    // twice.
    if (child == 0) {
        const int out = countLines ? pipeFds[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(out, STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    qint64 lines = 0;
    // The parent's copy of the write end must be closed, or read() would never see the end of the
    // output. Reading to the end before waiting keeps the child from blocking on a full pipe.
    if (countLines) {
        ::close(pipeFds[1]);
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            lines += std::count(buffer, buffer + n, '\n');
        ::close(pipeFds[0]);
    }
    // A program that does not know the mode may never end.
    ::alarm(600);
    int status = 0;
    // Filled by wait4() for this one child. getrusage() for children would give the largest of all
    // children so far and mix up the programs compared.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    ::alarm(0);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    // Linux gives ru_maxrss in units of 1024 bytes, so 51200 becomes 50.0.
    return {elapsed.count(), usage.ru_maxrss / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            lines};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString program = QStringLiteral(DRAHTWACHT_PROGRAM), kept;
    int rounds = 5;
    // Options come in pairs. An unknown pair is skipped and a last option without a value is
    // ignored; a --runden that is no number counts as 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        if (option == "--behalten")
            kept = QString::fromLocal8Bit(argv[i + 1]);
        else if (option == "--programm")
            program = QString::fromLocal8Bit(argv[i + 1]);
        else if (option == "--runden")
            rounds = std::max(1, atoi(argv[i + 1]));
    }
    // After the kill, run() reports status -1, which fails the benchmark.
    std::signal(SIGALRM, [](int) { ::kill(child, SIGKILL); });

    // Removed with its contents when main() returns, so without --behalten the next start
    // generates the journal again.
    QTemporaryDir temporary(QStringLiteral("/var/tmp/drahtwacht-bench-XXXXXX"));
    const QString dir = kept.isEmpty() ? temporary.path() : QDir(kept).absolutePath();
    const QStringList ids{QString::fromLatin1(idStarted),  QString::fromLatin1(idOutage),
                          QString::fromLatin1(idReturned), QString::fromLatin1(idEnded),
                          QString::fromLatin1(idCause),    QString::fromLatin1(idShare)};
    QStringList journalctl{QStringLiteral("journalctl"), QStringLiteral("-D"), dir};
    // journalctl joins several matches on the same field with "or", so it selects entries with any
    // of the six ids. Noise that only mentions the program in its text is left out.
    for (const QString &id : ids)
        journalctl << QStringLiteral("MESSAGE_ID=") + id;
    journalctl << QStringLiteral("-o") << QStringLiteral("json") << QStringLiteral("--no-pager");

    // One journal file is enough to skip generating. A directory filled only in part is noticed by
    // the count of the program's entries further down.
    if (QDir(dir).entryList({QStringLiteral("*.journal")}).isEmpty()) {
        QDir().mkpath(dir);
        std::printf("writing the journal of %d desks to %s\n", desks, qPrintable(dir));
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        generate(dir);
        const Result all =
            run({QStringLiteral("journalctl"), QStringLiteral("-D"), dir, QStringLiteral("-o"),
                 QStringLiteral("cat"), QStringLiteral("--no-pager")},
                true);
        std::printf(
            "  %lld entries in all, written in %.0f s\n", all.lines,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // 500 times 4,400, that is 2,200,000. Lines equal entries here because every generated
        // message is a single line.
        if (all.lines != qint64(desks) * (programEntriesPerDesk + noisePerDesk)) {
            std::printf("the journal lost entries\n");
            return 1;
        }
    } else {
        std::printf("using the journal in %s\n", qPrintable(dir));
    }

    const auto report = [&](const char *format) {
        return QStringList{program, QStringLiteral("--bericht"), QStringLiteral("--journal"),
                           dir,     QStringLiteral("--format"),  QString::fromLatin1(format)};
    };
    // Warm-up: both read the files from the page cache afterwards.
    const Result reference = run(journalctl, true);
    std::printf("journalctl finds %lld of the program's entries\n", reference.lines);
    // JSON output has one line per entry, so this must be exactly 200,000. Otherwise the programs
    // would be timed on something other than the intended work.
    if (reference.lines != qint64(desks) * programEntriesPerDesk) {
        std::printf("expected %d\n", desks * programEntriesPerDesk);
        return 1;
    }
    bool ok = true;
    // A failure here does not stop the run: the timings are still printed, but the verdict at the
    // end is negative.
    for (const char *format : {"json", "text"}) {
        const Result r = run(report(format));
        if (r.status != 0) {
            std::printf("the report (--format %s) exited with %d\n", format, r.status);
            ok = false;
        }
    }
    std::vector<double> json, text, ref;
    double jsonRss = 0, textRss = 0, refRss = 0;
    for (int i = 0; i < rounds; ++i) {
        // The three take turns within a round, so a slow phase of the machine affects them alike
        // instead of just one.
        const Result j = run(report("json")), t = run(report("text")), c = run(journalctl);
        ok &= j.status == 0 && t.status == 0 && c.status == 0;
        json.push_back(j.ms), text.push_back(t.ms), ref.push_back(c.ms);
        // Memory keeps the worst round, while time takes the median: one slow round does no harm,
        // but one round over the memory limit fails.
        jsonRss = std::max(jsonRss, j.maxRssMb), textRss = std::max(textRss, t.maxRssMb),
        refRss = std::max(refRss, c.maxRssMb);
    }
    const double j = median(json), t = median(text), c = median(ref);
    std::printf("median of %d, output to /dev/null:\n", rounds);
    std::printf("  report --format json  %8.0f ms  peak RSS %6.1f MB  ratio %.2fx\n", j, jsonRss,
                j / c);
    std::printf("  report --format text  %8.0f ms  peak RSS %6.1f MB  ratio %.2fx\n", t, textRss,
                t / c);
    std::printf("  journalctl -o json    %8.0f ms  peak RSS %6.1f MB\n", c, refRss);
    // ru_maxrss counts the pages of journal files that libsystemd maps, not only the heap.
    std::printf("  (peak RSS includes the journal files' pages mapped while reading)\n");
    // The worse of the two formats counts. If journalctl takes 1000 ms, 1500 ms still passes;
    // memory must stay strictly below 50. journalctl's own memory is printed but not judged.
    const bool within = ok && std::max(j, t) <= 1.5 * c && std::max(jsonRss, textRss) < 50;
    std::printf("%s (targets: report exits 0, at most 1.5x journalctl's time, under 50 MB)\n",
                within ? "within the targets" : "NOT within the targets");
    return within ? 0 : 1;
}
