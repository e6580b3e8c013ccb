/*
 * Swaps files on disk by copy and rename, and keeps a text list of the swaps that have to wait.
 * AddPendingReplacement appends to that list; ApplyPendingReplacements reads it, runs
 * ReplaceFileAtomically for the entries whose source still exists and writes back those that
 * failed. The list lies inside the staging folder, so the folder can only disappear after the list
 * has been deleted.
 */
#include "util/PendingReplacements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

QString StagingDir(const QString &programDir)
{
    // Not "Update/": the updater itself is the file "Update" in that folder.
    return programDir + QStringLiteral("UpdateFiles/");
}

QString PendingListFile(const QString &programDir)
{
    return StagingDir(programDir) + QStringLiteral("pending.lst");
}

bool ReplaceFileAtomically(const QString &source, const QString &destination, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo dest(destination);
    if (!QDir().mkpath(dest.absolutePath()))
        return fail(QStringLiteral("cannot create %1").arg(dest.absolutePath()));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    // Not QSaveFile: it would refuse a destination that is a folder only
    // at commit time and hide why.
    const QString temp = destination + QStringLiteral(".new~");
    // The temporary file sits beside the destination because rename cannot cross file systems.
    // Truncate clears what an interrupted run may have left under the same name.
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(out.errorString());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.remove();
            return fail(in.errorString());
        }
        if (out.write(chunk) != chunk.size()) {
            // The reason is copied first, since remove() can reset the file's error.
            const QString why = out.errorString();
            out.remove();
            return fail(why);
        }
    }
    // write() may only have filled the buffer, so a full disk can first show up here, while the
    // destination is still untouched.
    if (!out.flush()) {
        const QString why = out.errorString();
        out.remove();
        return fail(why);
    }
    // Carries the execute bits over, so a replaced program can still be started.
    out.setPermissions(in.permissions());
    out.close();
    // The C function replaces an existing destination in one step; QFile::rename would refuse it.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(destination).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        return fail(why);
    }
    return true;
}

// The reader splits at the first '=', so a source may contain that character but a destination
// must not.
void AddPendingReplacement(const QString &programDir, const QString &destination, const QString &source)
{
    QDir().mkpath(StagingDir(programDir));
    QFile list(PendingListFile(programDir));
    if (list.open(QIODevice::WriteOnly | QIODevice::Append))
        list.write((destination + QLatin1Char('=') + source + QLatin1Char('\n')).toUtf8());
}

void RemoveEmptyFolders(const QString &folder, const QString &stopAt)
{
    // cleanPath drops the trailing separator, which lets the comparison with stop succeed. From
    // "/p/UpdateFiles/a/b" with stop "/p/UpdateFiles/", the loop removes b, a and UpdateFiles, or
    // ends at the first folder rmdir refuses because it still holds something.
    const QString stop = QDir::cleanPath(stopAt);
    QString dir = QDir::cleanPath(folder);
    while (dir.startsWith(stop)) {
        if (!QDir().rmdir(dir))
            break;
        if (dir == stop)
            break;
        dir = QFileInfo(dir).absolutePath();
    }
}

int ApplyPendingReplacements(const QString &programDir)
{
    const QString listFile = PendingListFile(programDir);
    QFile list(listFile);
    if (!list.open(QIODevice::ReadOnly))
        return 0;
    const QStringList lines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    list.close();

    QStringList waiting;
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString destination = line.left(eq);
        const QString source = line.mid(eq + 1);
        // A source gone means a later update took its place already.
        if (!QFileInfo::exists(source))
            continue;
        if (ReplaceFileAtomically(source, destination)) {
            QFile::remove(source);
            RemoveEmptyFolders(QFileInfo(source).absolutePath(), StagingDir(programDir));
        } else {
            waiting << line;
        }
    }
    if (waiting.isEmpty()) {
        // Deleted before the folder, which would otherwise not be empty.
        QFile::remove(listFile);
        RemoveEmptyFolders(StagingDir(programDir), StagingDir(programDir));
    } else if (list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The closing newline keeps a later append from running into the last entry.
        list.write((waiting.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    return int(waiting.size());
}
