// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The one file writer and reader: what a save keeps of the file it replaces (mode, owner, group,
// hard links), what it refuses (anything but a regular file, a file the saver may not write, content
// the readers would refuse), and names of any bytes and any length.
#include "NormalUser.h"

#include "link/Codec.h"
#include "link/FileIo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct stat statOf(const QString& path)
{
    struct stat st
    {
    };
    ::stat(Codec::toName(path).constData(), &st);
    return st;
}

QByteArray contentOf(const QString& path)
{
    QByteArray data;
    FileIo::readAll(path, &data, FileIo::SettingsFileCap);
    return data;
}

bool put(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(Codec::toName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Every name in the folder as the bytes it is.
QList<QByteArray> namesIn(const QString& folder)
{
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestFileIo : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void notRegularRefused_data();
    void notRegularRefused();
    void writeProtectedRefused_data();
    void writeProtectedRefused();
    void ownerGroupAndModeKept_data();
    void ownerGroupAndModeKept();
    void newFileFollowsTheUmask();
    void hardLinkWrittenInPlace();
    void anyNameSavedAgain_data();
    void anyNameSavedAgain();
    void namesAreBytes();
    void danglingLinkCreatesItsTarget();
    void capAppliesAtWriting();
    void saveRefusalAgreesWithTheSave_data();
    void saveRefusalAgreesWithTheSave();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileIo::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Open to the user the "normal user" cases run as.
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0777) == 0);
}

void TestFileIo::cleanup()
{
    // Names that are no UTF-8 are beyond QTemporaryDir's reach.
    for (const QByteArray& name : namesIn(m_dir->path()))
        ::unlink((QFile::encodeName(m_dir->path()) + '/' + name).constData());
}

// A save over a folder, FIFO, device or socket is refused with the reason and leaves it as it
// was; the FIFO does not block the save (no reader ever comes).
void TestFileIo::notRegularRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device node") << "device";
    QTest::newRow("socket") << "socket";
}

void TestFileIo::notRegularRefused()
{
    QFETCH(QString, kind);
    const QString target = path(QStringLiteral("node"));
    const QByteArray name = QFile::encodeName(target);
    int socket = -1;
    if (kind == u"folder") {
        QVERIFY(QDir().mkdir(target));
    } else if (kind == u"fifo") {
        QVERIFY(::mkfifo(name.constData(), 0666) == 0);
    } else if (kind == u"device") {
        // The null device's numbers, in the test's own folder: a faulty writer could only replace this one.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("a device node cannot be made here (needs root)");
    } else {
        socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QVERIFY(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    }
    const auto closeSocket = qScopeGuard([socket] {
        if (socket >= 0)
            ::close(socket);
    });
    const mode_t type = statOf(target).st_mode & S_IFMT;
    QString error;
    QVERIFY(!FileIo::writeAtomically(target, "data", &error));
    QCOMPARE(error, QStringLiteral("not a regular file"));
    QCOMPARE(statOf(target).st_mode & S_IFMT, type);
    QByteArray data;
    QCOMPARE(FileIo::readAll(target, &data, 1024).status, FileIo::ReadStatus::NotRegular);
    QCOMPARE(namesIn(m_dir->path()), QList<QByteArray>{"node"});
}

// A file the saver may not write is refused with the system's reason, not replaced (the folder
// would allow a new file in its place): read-only to a user, immutable even to root.
void TestFileIo::writeProtectedRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("0444, saved by a user") << "read-only"
                                           << "Permission denied";
    QTest::newRow("immutable") << "immutable"
                               << "Operation not permitted";
}

void TestFileIo::writeProtectedRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString target = path(QStringLiteral("table.Csv"));
    QVERIFY(put(target, "old"));
    const QByteArray name = QFile::encodeName(target);
    NormalUser::Result result;
    if (kind == u"read-only") {
        QVERIFY(::chmod(name.constData(), 0444) == 0);
        if (::geteuid() == 0)
            QVERIFY(::chown(name.constData(), NormalUser::uid, NormalUser::gid) == 0);
        result =
            NormalUser::run([&](QString* error) { return FileIo::writeAtomically(target, "new", error); });
        QVERIFY2(result.ran, "could not run as a normal user");
    } else {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), target}) != 0)
            QSKIP("chattr +i is not possible here (needs root and a file system that has the flag)");
        result.ok = FileIo::writeAtomically(target, "new", &result.text);
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), target});
    }
    QVERIFY(!result.ok);
    QCOMPARE(result.text, reason);
    QCOMPARE(contentOf(target), QByteArray("old"));
    QCOMPARE(namesIn(m_dir->path()), QList<QByteArray>{"table.Csv"});
    if (kind == u"read-only")
        QCOMPARE(statOf(target).st_mode & 07777, mode_t(0444));
}

// The saved file keeps the old one's mode, owner and group: another user's 0640 table saved by
// root, a 0444 file saved by root, a group-shared 0660 file saved by a member of the group (who
// cannot give a new file the owner: it is written in place).
void TestFileIo::ownerGroupAndModeKept_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<uint>("gid");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("asUser");
    QTest::newRow("alice's 0640 saved by root") << 1234u << 5678u << 0640u << false;
    QTest::newRow("0444 saved by root") << 0u << 0u << 0444u << false;
    QTest::newRow("group-shared 0660 saved by a member") << 1234u << uint(NormalUser::gid) << 0660u << true;
}

void TestFileIo::ownerGroupAndModeKept()
{
    QFETCH(uint, uid);
    QFETCH(uint, gid);
    QFETCH(uint, mode);
    QFETCH(bool, asUser);
    if (::geteuid() != 0)
        QSKIP("files of other users can be made by root only");
    const QString target = path(QStringLiteral("table.Csv"));
    QVERIFY(put(target, "old"));
    const QByteArray name = QFile::encodeName(target);
    QVERIFY(::chown(name.constData(), uid, gid) == 0);
    QVERIFY(::chmod(name.constData(), mode) == 0);
    const auto save = [&](QString* error) { return FileIo::writeAtomically(target, "new content", error); };
    NormalUser::Result result;
    if (asUser) {
        result = NormalUser::run(save);
        QVERIFY(result.ran);
    } else {
        result.ok = save(&result.text);
    }
    QVERIFY2(result.ok, qPrintable(result.text));
    const struct stat st = statOf(target);
    QCOMPARE(uint(st.st_uid), uid);
    QCOMPARE(uint(st.st_gid), gid);
    QCOMPARE(uint(st.st_mode & 07777), mode);
    QCOMPARE(contentOf(target), QByteArray("new content"));
    QCOMPARE(namesIn(m_dir->path()), QList<QByteArray>{"table.Csv"});
}

void TestFileIo::newFileFollowsTheUmask()
{
    const mode_t old = ::umask(027);
    const bool saved = FileIo::writeAtomically(path(QStringLiteral("new.Csv")), "x");
    ::umask(old);
    QVERIFY(saved);
    QCOMPARE(statOf(path(QStringLiteral("new.Csv"))).st_mode & 07777, mode_t(0640));
}

// A file with a second name: written in place, so both names show the new content; no copy left.
void TestFileIo::hardLinkWrittenInPlace()
{
    const QString target = path(QStringLiteral("table.Csv"));
    const QString other = path(QStringLiteral("shared.Csv"));
    QVERIFY(put(target, "old content, longer than the new"));
    QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) == 0);
    const ino_t inode = statOf(target).st_ino;
    QString error;
    QVERIFY2(FileIo::writeAtomically(target, "new", &error), qPrintable(error));
    QCOMPARE(contentOf(target), QByteArray("new"));
    QCOMPARE(contentOf(other), QByteArray("new"));
    QCOMPARE(statOf(target).st_ino, inode);
    QCOMPARE(statOf(target).st_nlink, nlink_t(2));
    QCOMPARE(namesIn(m_dir->path()), (QList<QByteArray>{"shared.Csv", "table.Csv"}));
}

// Names up to the system's limit (255 bytes) are saved again and again: the temporary name does
// not grow with the file's.
void TestFileIo::anyNameSavedAgain_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("249 bytes") << QByteArray(245, 'n') + ".Csv";
    QTest::newRow("255 bytes") << QByteArray(251, 'n') + ".Csv";
    QByteArray cp932;
    while (cp932.size() < 250)
        cp932 += "\x83\x65"; // テ in CP932: no UTF-8
    QTest::newRow("255 bytes of CP932") << cp932 + "x.Csv";
}

void TestFileIo::anyNameSavedAgain()
{
    QFETCH(QByteArray, name);
    QCOMPARE(name.size() >= 249, true);
    const QString target = m_dir->path() + u'/' + Codec::fromName(name);
    for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
        QString error;
        QVERIFY2(FileIo::writeAtomically(target, content, &error), qPrintable(error));
        QCOMPARE(contentOf(target), content);
    }
    QCOMPARE(namesIn(m_dir->path()), QList<QByteArray>{name});
}

// A name that is no UTF-8 reaches the system byte for byte, for reading and writing; messages show
// what is no text as "\xNN".
void TestFileIo::namesAreBytes()
{
    const QByteArray raw = "\x83\x65\x83\x58\x83\x67.Csv"; // テスト.Csv in CP932
    const QString target = m_dir->path() + u'/' + Codec::fromName(raw);
    QCOMPARE(Codec::toName(target), QFile::encodeName(m_dir->path()) + '/' + raw);
    QVERIFY(FileIo::writeAtomically(target, "keys"));
    QCOMPARE(namesIn(m_dir->path()), QList<QByteArray>{raw});
    QVERIFY(put(m_dir->path() + u'/' + Codec::fromName(raw), "keys2"));
    QCOMPARE(contentOf(target), QByteArray("keys2"));
    QCOMPARE(FileIo::kindOf(target), FileIo::Kind::Regular);
    QCOMPARE(FileIo::saveErrorText(target), QStringLiteral("Can't Save ! ... \\x83e\\x83X\\x83g.Csv"));
    // Valid UTF-8, and UTF-8 of the characters that stand for bytes, come back as they were.
    for (const QByteArray& name : {QByteArray("caf\xC3\xA9"), QByteArray("\xEF\x9E\x80\x80"),
                                   QByteArray("\xEF\xBB\xBF"
                                              "bom"),
                                   raw})
        QCOMPARE(Codec::toName(Codec::fromName(name)), name);
    QCOMPARE(Codec::fromName("caf\xC3\xA9"), QStringLiteral("café"));
}

// A symbolic link to a file not yet made: nothing to read, and the save makes the file it names.
void TestFileIo::danglingLinkCreatesItsTarget()
{
    const QString link = path(QStringLiteral("kserlnk-tool.ini"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("real"))));
    QVERIFY(QFile::link(QStringLiteral("real/settings.ini"), link));
    QByteArray data;
    QCOMPARE(FileIo::readAll(link, &data, 1024).status, FileIo::ReadStatus::Missing);
    QString error;
    QVERIFY2(FileIo::writeAtomically(link, "[COMPORT]\r\n", &error), qPrintable(error));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contentOf(path(QStringLiteral("real/settings.ini"))), QByteArray("[COMPORT]\r\n"));
    QVERIFY(FileIo::writeAtomically(link, "[FILE]\r\n"));
    QCOMPARE(contentOf(link), QByteArray("[FILE]\r\n"));
    QVERIFY(QFileInfo(link).isSymLink());
}

// What would be refused when read back is refused when written, and the old file stays.
void TestFileIo::capAppliesAtWriting()
{
    const QString target = path(QStringLiteral("table.Csv"));
    QVERIFY(put(target, "old"));
    QString error;
    QVERIFY(!FileIo::writeAtomically(target, QByteArray(FileIo::TableFileCap + 1, 'x'), &error,
                                     FileIo::TableFileCap));
    QCOMPARE(error, QStringLiteral("larger than 1024 KiB: the tool could not read it back"));
    QCOMPARE(contentOf(target), QByteArray("old"));
    QVERIFY(
        FileIo::writeAtomically(target, QByteArray(FileIo::TableFileCap, 'x'), &error, FileIo::TableFileCap));
}

// saveRefusal() tells beforehand what the save would meet, and changes nothing: whenever it
// refuses, the save fails; whenever it does not, the save succeeds.
void TestFileIo::saveRefusalAgreesWithTheSave_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("refused");
    QTest::newRow("an existing file") << "file" << false;
    QTest::newRow("a new file") << "new" << false;
    QTest::newRow("a folder that does not exist") << "nofolder" << true;
    QTest::newRow("a FIFO") << "fifo" << true;
    QTest::newRow("a folder") << "folder" << true;
    QTest::newRow("an immutable file") << "immutable" << true;
    QTest::newRow("a new file in an immutable folder") << "immutable folder" << true;
    QTest::newRow("a file in an immutable folder") << "file in immutable folder" << true;
    QTest::newRow("a 0444 file, for a user") << "read-only" << true;
    QTest::newRow("a new file in a 0555 folder, for a user") << "read-only folder" << true;
}

void TestFileIo::saveRefusalAgreesWithTheSave()
{
    QFETCH(QString, kind);
    QFETCH(bool, refused);
    const QString folder = path(QStringLiteral("d"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    QString target = folder + QStringLiteral("/t.Csv");
    const bool exists =
        kind != u"new" && kind != u"nofolder" && kind != u"immutable folder" && kind != u"read-only folder";
    if (kind == u"nofolder")
        target = path(QStringLiteral("none/t.Csv"));
    else if (kind == u"fifo")
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0666) == 0);
    else if (kind == u"folder")
        QVERIFY(QDir().mkdir(target));
    else if (exists)
        QVERIFY(put(target, "old"));
    QString locked;
    if (kind == u"immutable")
        locked = target;
    else if (kind.contains(u"immutable folder"))
        locked = folder;
    if (!locked.isEmpty() && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) != 0)
        QSKIP("chattr +i is not possible here (needs root and a file system that has the flag)");
    const auto unlock = qScopeGuard([&] {
        if (!locked.isEmpty())
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
    });
    const bool asUser = kind.startsWith(u"read-only");
    if (kind == u"read-only") {
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(target).constData(), NormalUser::uid, NormalUser::gid) == 0);
    } else if (kind == u"read-only folder") {
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    }
    const QList<QByteArray> namesBefore = namesIn(folder);
    const struct stat before = statOf(target);
    const auto check = [&](QString* text) {
        const std::optional<QString> refusal = FileIo::saveRefusal(target);
        // Nothing changed by asking.
        const struct stat after = statOf(target);
        if (namesIn(folder) != namesBefore || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
            after.st_mtim.tv_sec != before.st_mtim.tv_sec) {
            *text = QStringLiteral("changed by asking");
            return false;
        }
        QString error;
        const bool saved = FileIo::writeAtomically(target, "new", &error);
        *text = refusal.value_or(QStringLiteral("(none)")) + QStringLiteral(" / save: ") +
                (saved ? QStringLiteral("saved") : error);
        return refusal.has_value() == !saved && refusal.has_value() == refused;
    };
    NormalUser::Result result;
    if (asUser) {
        result = NormalUser::run(check);
        QVERIFY2(result.ran, "could not run as a normal user");
    } else {
        result.ok = check(&result.text);
    }
    QVERIFY2(result.ok, qPrintable(result.text));
    ::chmod(QFile::encodeName(folder).constData(), 0777);
}

QTEST_GUILESS_MAIN(TestFileIo)
#include "tst_fileio.moc"
