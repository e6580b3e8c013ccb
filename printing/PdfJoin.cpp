/*
 * Joins several PDF files into one by copying their objects under new numbers and building a fresh
 * page tree, cross-reference table and trailer. JoinPdfFiles makes two passes: the first reads
 * each part's table and object heads and settles what is written and under which number, the
 * second copies the bytes and renumbers references with rewriteBody. Numbering must be finished
 * before writing, because the first part's page tree names the pages of every part. What the
 * passes share lives in one Part per file. Problems are thrown by fail as a JoinError, which
 * JoinPdfFiles turns into false and a message.
 */
#include "printing/PdfJoin.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct JoinError {
    QString why;
};

[[noreturn]] void fail(const QString &why)
{
    throw JoinError{why};
}

bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

// An empty array is not a number, though all_of alone would accept it.
bool isDigits(const QByteArray &s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies the body of an object (after its "N G obj") with every reference
// "N 0 R" given the number `map` answers, up to and including the keyword
// "stream" and its line end when there is one. Strings, names and comments
// pass untouched, so a title that happens to read like a reference stays
// as written. `streamEnd` is where the stream's data begins in `body` (-1:
// no stream). Without `map` only `streamEnd` is found.
QByteArray rewriteBody(const QByteArray &body, const std::function<int(int)> *map, int &streamEnd)
{
    QByteArray out;
    // Text is copied lazily: only a reference's object number forces a copy, and the rest follows
    // in one piece at the next reference or at the end.
    int copied = 0; // body[0, copied) is in `out`
    streamEnd = -1;
    const char *b = body.constData();
    const int n = int(body.size());
    int i = 0;
    // Answers the end of the regular characters that start at `from`; it is `from` itself when a
    // delimiter or white space stands there.
    auto token = [&](int from) {
        int j = from;
        while (j < n && !isWhite(b[j]) && !isDelimiter(b[j]))
            ++j;
        return j;
    };
    auto digits = [&](int from, int to) {
        if (to <= from)
            return false;
        for (int j = from; j < to; ++j)
            if (b[j] < '0' || b[j] > '9')
                return false;
        return true;
    };
    while (i < n) {
        const char c = b[i];
        if (isWhite(c) || c == '[' || c == ']' || c == '{' || c == '}' || c == ')') {
            ++i;
        } else if (c == '%') {
            while (i < n && b[i] != '\n' && b[i] != '\r')
                ++i;
        } else if (c == '(') {
            // Parentheses nest inside a string, so it ends only where depth returns to 0:
            // "(a(b)c)" is one string. A backslash hides the next byte, so "\)" closes nothing.
            int depth = 0;
            for (; i < n; ++i) {
                if (b[i] == '\\') {
                    ++i;
                } else if (b[i] == '(') {
                    ++depth;
                } else if (b[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            if (depth != 0)
                fail(QStringLiteral("unterminated string"));
        } else if (c == '<' || c == '>') {
            // "<<" and ">>" only frame a dictionary, and its contents are scanned like anything
            // else; a single '<' opens a hex string, which is skipped whole.
            if (i + 1 < n && b[i + 1] == c) {
                i += 2;
            } else if (c == '<') {
                const int close = int(body.indexOf('>', i));
                if (close < 0)
                    fail(QStringLiteral("unterminated hex string"));
                i = close + 1;
            } else {
                fail(QStringLiteral("stray '>'"));
            }
        } else if (c == '/') {
            i = token(i + 1);
        } else {
            const int end = token(i);
            if (end == i)
                fail(QStringLiteral("unexpected byte in an object"));
            // Scanning must stop here: what follows is raw data, in which chance bytes could look
            // like strings or references.
            if (end - i == 6 && std::memcmp(b + i, "stream", 6) == 0) {
                // The data begins after the end of this line.
                int data = end;
                // Takes CR, LF or both as the line end, so streamEnd points at the first data
                // byte.
                if (data < n && b[data] == '\r')
                    ++data;
                if (data < n && b[data] == '\n')
                    ++data;
                streamEnd = data;
                if (map)
                    out += body.mid(copied, data - copied);
                return out;
            }
            if (digits(i, end)) {
                // "N G R": a reference.
                int j = end;
                while (j < n && isWhite(b[j]))
                    ++j;
                const int genEnd = token(j);
                int k = genEnd;
                while (k < n && isWhite(b[k]))
                    ++k;
                // All three parts must be there, split by white space, and 'R' must stand alone.
                // In "[0 0 595 842]" the third word is no 'R', so only the first number is passed
                // over and the scan resumes at the next.
                if (j > end && digits(j, genEnd) && k > genEnd && k < n && b[k] == 'R' &&
                    (k + 1 == n || isWhite(b[k + 1]) || isDelimiter(b[k + 1]))) {
                    if (genEnd - j != 1 || b[j] != '0')
                        fail(QStringLiteral("reference of a later generation"));
                    // Nine digits at most stay below 2147483647, so toInt cannot overflow.
                    if (end - i > 9)
                        fail(QStringLiteral("reference out of range"));
                    if (map) {
                        // With 12 mapped to 40, "/Font 12 0 R" gives "/Font " and "40" here;
                        // `copied` then stands after "12", so " 0 R" goes out with the next piece.
                        out += body.mid(copied, i - copied);
                        out += QByteArray::number((*map)(body.mid(i, end - i).toInt()));
                        copied = end;
                    }
                    i = k + 1;
                    continue;
                }
            }
            i = end;
        }
    }
    if (map)
        out += body.mid(copied);
    return out;
}

// Reads ranges of a file in ascending order through one buffer: the objects
// of a part are visited in the order they stand in the file.
class ForwardReader {
public:
    explicit ForwardReader(QIODevice &file) : FFile(file) {}

    // Answers from the buffer when the whole range lies in it; otherwise refills from `pos` with
    // at least kWindow bytes, or more when `len` is larger. Going backwards works too but costs a
    // new read. A file that ends before `len` bytes is an error, never a short answer.
    QByteArray Read(qint64 pos, qint64 len)
    {
        if (pos < FStart || pos + len > FStart + FBuffer.size()) {
            if (!FFile.seek(pos))
                fail(QStringLiteral("cannot seek"));
            FBuffer = FFile.read(std::max<qint64>(len, kWindow));
            FStart = pos;
            if (FBuffer.size() < len)
                fail(QStringLiteral("file ends early"));
        }
        return FBuffer.mid(pos - FStart, len);
    }

private:
    static constexpr qint64 kWindow = 256 * 1024;
    QIODevice &FFile;
    QByteArray FBuffer;
    qint64 FStart = 0;
};

// One object in its source file. `end` is the start of the next object, or of the table for the
// last one, so the bytes up to there, "endobj" included, belong to the span.
struct Span {
    int num = 0;
    qint64 start = 0, end = 0;
    qint64 head = 0; // "N 0 obj", the dictionary and "stream": what is rewritten
};

// What is known of one input file. readTable fills the spans and sizes the two vectors, which are
// indexed by the object's number in that file; the numbering pass fills in the rest. `dev` is
// borrowed from the caller.
struct Part {
    QIODevice *dev = nullptr;
    qint64 xrefAt = 0;
    int root = 0, info = 0, pages = 0;
    std::vector<Span> spans;     // in file order
    QList<int> kids;             // the page objects, in order
    QByteArray treeShape;        // the page tree without its kids and count
    QByteArray tree;             // the page tree as written
    std::vector<int> joinedNum;  // number in the joined file; 0: left out
    std::vector<bool> written;   // false for an object that repeats another
};

// Finds the first "/key N 0 R" and answers N. 0 means not found, and also a number too large for
// int, so callers test for a value above 0.
int refIn(const QByteArray &text, const char *key)
{
    const QRegularExpression re(QStringLiteral("/%1\\s+(\\d+)\\s+0\\s+R").arg(QLatin1String(key)));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Splits "N G obj <body>" into N and the body.
QByteArray objectBody(const QByteArray &text, int expectedNum)
{
    int i = 0;
    const int n = int(text.size());
    auto skipWhite = [&] {
        while (i < n && isWhite(text[i]))
            ++i;
    };
    // Reads at most ten digits, which fit a qint64, and answers -1 when there are none.
    auto number = [&] {
        const int start = i;
        qint64 v = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9' && i - start < 10)
            v = v * 10 + (text[i++] - '0');
        return i > start ? v : -1;
    };
    skipWhite();
    const qint64 num = number();
    skipWhite();
    const qint64 gen = number();
    skipWhite();
    // Checking the number against the table catches a wrong offset before foreign bytes are taken
    // for the object.
    if (num != expectedNum || gen != 0 || !text.mid(i, 3).startsWith("obj"))
        fail(QStringLiteral("object %1 is not where the table says").arg(expectedNum));
    return text.mid(i + 3);
}

// Works from the end of the file: the last "startxref" gives the table's place, the trailer gives
// the catalogue and information numbers, and the "n" entries become spans.
void readTable(Part &p)
{
    const qint64 size = p.dev->size();
    p.dev->seek(std::max<qint64>(0, size - 1024));
    const QByteArray tail = p.dev->read(1024);
    const int sx = int(tail.lastIndexOf("startxref"));
    if (sx < 0)
        fail(QStringLiteral("no startxref"));
    bool ok = false;
    // Skips the nine letters of "startxref" and takes the first line after it: "\n5120\n%%EOF"
    // gives 5120.
    p.xrefAt = tail.mid(sx + 9).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok || p.xrefAt <= 0 || p.xrefAt >= size)
        fail(QStringLiteral("bad startxref"));
    p.dev->seek(p.xrefAt);
    const QByteArray table = p.dev->read(size - p.xrefAt);
    const int trailerAt = int(table.indexOf("trailer"));
    if (!table.startsWith("xref") || trailerAt < 0)
        fail(QStringLiteral("no cross-reference table"));
    const QByteArray trailer = table.mid(trailerAt);
    p.root = refIn(trailer, "Root");
    p.info = refIn(trailer, "Info");
    if (p.root <= 0)
        fail(QStringLiteral("no catalogue"));

    // Sections of "first count" followed by entries "offset generation n|f".
    const char *t = table.constData();
    // The entries are parsed only up to the trailer, so number() finds no digits there and the
    // section loop ends.
    const int tn = trailerAt;
    int i = 4; // after "xref"
    auto number = [&](qint64 &v) {
        while (i < tn && isWhite(t[i]))
            ++i;
        const int start = i;
        v = 0;
        while (i < tn && t[i] >= '0' && t[i] <= '9' && i - start < 12)
            v = v * 10 + (t[i++] - '0');
        return i > start;
    };
    qint64 first = 0, count = 0;
    while (number(first)) {
        // The limit keeps object numbers within int and bounds the vectors sized by the highest
        // number below.
        if (!number(count) || count < 0 || first < 0 || first + count > 10000000)
            fail(QStringLiteral("bad table section"));
        for (qint64 e = 0; e < count; ++e) {
            qint64 at = 0, gen = 0;
            if (!number(at) || !number(gen))
                fail(QStringLiteral("bad table entry"));
            while (i < tn && isWhite(t[i]))
                ++i;
            if (i >= tn || (t[i] != 'n' && t[i] != 'f'))
                fail(QStringLiteral("bad table entry"));
            // Free entries are checked for form but give no span, so a reference to one is later
            // refused as missing.
            if (t[i++] == 'n') {
                if (gen != 0)
                    fail(QStringLiteral("object of a later generation"));
                if (at <= 0 || at >= p.xrefAt)
                    fail(QStringLiteral("bad object offset"));
                // The number comes from the position in the section: in a section "5 2" the
                // entries are objects 5 and 6. `end` is set once the offsets are sorted.
                p.spans.push_back({int(first + e), at, 0});
            }
        }
    }
    if (p.spans.empty())
        fail(QStringLiteral("no objects"));
    // File order is needed twice: each end is taken from the next start, and ForwardReader is
    // meant to be read forwards.
    std::sort(p.spans.begin(), p.spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    for (size_t s = 0; s < p.spans.size(); ++s)
        p.spans[s].end = s + 1 < p.spans.size() ? p.spans[s + 1].start : p.xrefAt;
    int highest = 0;
    for (const Span &s : p.spans)
        highest = std::max(highest, s.num);
    p.joinedNum.assign(size_t(highest) + 1, 0);
    p.written.assign(size_t(highest) + 1, false);
}

// What an object needs read to know it: the dictionary of a stream, all
// of anything else. `body` is the text after "N 0 obj", `streamEnd` where
// a stream's data begins in it (-1: no stream).
QByteArray readHead(ForwardReader &reader, Span &s, QByteArray &body, int &streamEnd)
{
    constexpr qint64 kHead = 4096;
    const qint64 len = s.end - s.start;
    // A long object is usually a stream with a short dictionary, so its first 4096 bytes are tried
    // alone. If "stream" is not found in them, or the cut breaks a string, the whole object is
    // read.
    QByteArray text = reader.Read(s.start, std::min(len, kHead));
    if (text.size() < len) {
        try {
            body = objectBody(text, s.num);
            rewriteBody(body, nullptr, streamEnd);
            if (streamEnd >= 0) {
                s.head = text.size() - body.size() + streamEnd;
                return text;
            }
        } catch (const JoinError &) {
            // cut in the middle of something: read it whole
        }
        text = reader.Read(s.start, len);
    }
    body = objectBody(text, s.num);
    rewriteBody(body, nullptr, streamEnd);
    // The size difference is the length of "N 0 obj" with any white space before it. With 7 such
    // bytes and data starting at 50 in the body, head is 57; without a stream it is the whole
    // object.
    s.head = streamEnd < 0 ? len : text.size() - body.size() + streamEnd;
    return text;
}

const Span &spanOf(const Part &p, int num)
{
    for (const Span &s : p.spans)
        if (s.num == num)
            return s;
    fail(QStringLiteral("object %1 missing").arg(num));
}

// The page tree's kids; `shape` is the rest of it, which every part must
// share: its type, the count, what the pages inherit (Qt's procedure set).
QList<int> kidsOf(const QByteArray &pagesBody, QByteArray &shape)
{
    const int kidsAt = int(pagesBody.indexOf("/Kids"));
    const int open = kidsAt < 0 ? -1 : int(pagesBody.indexOf('[', kidsAt));
    const int close = open < 0 ? -1 : int(pagesBody.indexOf(']', open));
    if (open < 0 || close < open)
        fail(QStringLiteral("page tree without kids"));
    // Cuts the kids with their brackets, then the count, then evens out white space, so that trees
    // differing only in their pages compare equal.
    shape = pagesBody.left(open) + pagesBody.mid(close + 1);
    static const QRegularExpression count(QStringLiteral("/Count\\s+\\d+"));
    shape = QString::fromLatin1(shape).replace(count, QString()).simplified().toLatin1();
    // A reference left in the shape is refused: the later parts' trees are dropped and the first
    // part's is written without rewriteBody, so such a number would go wrong.
    static const QRegularExpression reference(QStringLiteral("\\d\\s+\\d+\\s+R\\b"));
    if (!shape.startsWith("<< /Type /Pages") || QString::fromLatin1(shape).contains(reference))
        fail(QStringLiteral("page tree of another shape"));
    QList<int> kids;
    // "4 0 R\n9 0 R" becomes six words and the kids 4 and 9. An empty list splits into one empty
    // word and is refused by the test for threes.
    const QList<QByteArray> words = pagesBody.mid(open + 1, close - open - 1).simplified().split(' ');
    if (words.size() % 3 != 0)
        fail(QStringLiteral("bad kids"));
    for (int w = 0; w + 2 < words.size(); w += 3) {
        if (!isDigits(words[w]) || words[w + 1] != "0" || words[w + 2] != "R")
            fail(QStringLiteral("bad kid"));
        kids << words[w].toInt();
    }
    return kids;
}

} // namespace

bool JoinPdfFiles(const QList<QIODevice *> &parts, QIODevice &out, QString *error)
{
    try {
        if (parts.isEmpty())
            fail(QStringLiteral("nothing to join"));
        // Each Part has its own allocation, so it stays in place while the vector grows.
        std::vector<std::unique_ptr<Part>> ps;
        int joined = 0; // the last number given out
        for (int pi = 0; pi < parts.size(); ++pi) {
            ps.push_back(std::make_unique<Part>());
            Part &p = *ps.back();
            p.dev = parts[pi];
            if (!p.dev || !p.dev->isOpen() || !p.dev->isReadable() || p.dev->isSequential())
                fail(QStringLiteral("part %1 cannot be read").arg(pi + 1));
            readTable(p);
            {
                // The page tree's number must be known before the loop below, which treats that
                // object specially.
                const Span &rootSpan = spanOf(p, p.root);
                p.dev->seek(rootSpan.start);
                p.pages = refIn(objectBody(p.dev->read(rootSpan.end - rootSpan.start), p.root), "Pages");
                if (p.pages <= 0)
                    fail(QStringLiteral("catalogue without pages"));
            }
            // Numbers in the joined file, in the order of writing; a later
            // part's catalogue and information give way to the first's.
            QHash<QByteArray, int> alike;
            ForwardReader reader(*p.dev);
            for (Span &s : p.spans) {
                QByteArray body;
                int streamEnd = -1;
                readHead(reader, s, body, streamEnd);
                if (s.num == p.pages) {
                    p.kids = kidsOf(body, p.treeShape);
                    p.tree = body;
                    if (pi > 0 && p.treeShape != ps.front()->treeShape)
                        fail(QStringLiteral("page trees differ"));
                }
                // Their joinedNum stays 0, so a reference to one of them from its own part makes
                // the join fail.
                if (pi > 0 && (s.num == p.root || s.num == p.info))
                    continue;
                if (pi > 0 && s.num == p.pages) {
                    // The later tree is not written but takes the first tree's number, so its
                    // pages' references to their parent lead to the joined tree.
                    p.joinedNum[size_t(s.num)] = ps.front()->joinedNum[size_t(ps.front()->pages)];
                    continue;
                }
                // "/Type /Page" is also the beginning of "/Type /Pages", hence the second test.
                const bool page = body.contains("/Type /Page") && !body.contains("/Type /Pages");
                // Streams are not compared, since `body` need not hold their data. Pages are kept
                // apart even when their text is equal, as each kid needs its own object.
                if (streamEnd < 0 && !page && s.num != p.pages && s.num != p.root && s.num != p.info) {
                    const auto it = alike.constFind(body);
                    if (it != alike.constEnd()) {
                        p.joinedNum[size_t(s.num)] = *it;
                        continue;
                    }
                    alike.insert(body, joined + 1);
                }
                // Numbers run on across the parts: if the first part writes 10 objects, the second
                // starts at 11.
                p.joinedNum[size_t(s.num)] = ++joined;
                p.written[size_t(s.num)] = true;
            }
            // Also catches a page tree number that the table does not list, since kidsOf was then
            // never called.
            if (p.kids.isEmpty())
                fail(QStringLiteral("a part without pages"));
        }

        // Every reference must name an object of its own part.
        auto mapper = [](const Part &p) {
            return [&p](int n) {
                if (n <= 0 || size_t(n) >= p.joinedNum.size() || p.joinedNum[size_t(n)] == 0)
                    fail(QStringLiteral("reference to a missing object %1").arg(n));
                return p.joinedNum[size_t(n)];
            };
        };

        // Indexed by the new number. 0 can mark "not written" because the header always comes
        // before the first object.
        std::vector<qint64> offsets(size_t(joined) + 1, 0);
        qint64 at = 0;
        // All output must pass through here: `at` is the only record of the position and supplies
        // the offsets of the new table.
        auto write = [&](const QByteArray &bytes) {
            if (out.write(bytes) != bytes.size())
                fail(QStringLiteral("cannot write: %1").arg(out.errorString()));
            at += bytes.size();
        };

        Part &first = *ps.front();
        first.dev->seek(0);
        write(first.dev->read(first.spans.front().start)); // the file's header

        for (auto &pp : ps) {
            Part &p = *pp;
            const std::function<int(int)> map = mapper(p);
            ForwardReader reader(*p.dev);
            for (const Span &s : p.spans) {
                if (!p.written[size_t(s.num)])
                    continue;
                const int num = p.joinedNum[size_t(s.num)];
                offsets[size_t(num)] = at;
                write(QByteArray::number(num) + " 0 obj\n");
                // This object's text is built from p.tree, which runs to the end of the object, so
                // nothing remains to be copied afterwards.
                if (&p == &first && s.num == p.pages) {
                    // The first part's tree with every part's kids.
                    QByteArray kids;
                    int count = 0;
                    for (auto &kp : ps) {
                        // Each part's kids go through that part's own numbers; the order is that
                        // of the parts and, within a part, of its pages.
                        const auto kmap = mapper(*kp);
                        for (int kid : std::as_const(kp->kids)) {
                            kids += QByteArray::number(kmap(kid)) + " 0 R\n";
                            ++count;
                        }
                    }
                    const int open = int(p.tree.indexOf('[', p.tree.indexOf("/Kids")));
                    const int close = int(p.tree.indexOf(']', open));
                    QByteArray tree = p.tree.left(open + 1) + "\n" + kids + p.tree.mid(close);
                    static const QRegularExpression countRe(QStringLiteral("/Count\\s+\\d+"));
                    // For parts of 2 and 3 pages, "/Count 2" becomes "/Count 5".
                    tree = QString::fromLatin1(tree).replace(countRe, QStringLiteral("/Count %1").arg(count)).toLatin1();
                    write(tree);
                    continue;
                }
                int streamEnd = -1;
                write(rewriteBody(objectBody(reader.Read(s.start, s.head), s.num), &map, streamEnd));
                // A stream's data and what follows it, as they stand.
                qint64 from = s.start + s.head;
                // Runs only for streams, since head covers the whole of other objects. Copying in
                // pieces of 64 KB keeps a large stream out of memory.
                while (from < s.end) {
                    const qint64 len = std::min<qint64>(s.end - from, 64 * 1024);
                    write(reader.Read(from, len));
                    from += len;
                }
            }
        }

        const qint64 xrefAt = at;
        QByteArray table = "xref\n0 " + QByteArray::number(joined + 1) + "\n0000000000 65535 f \n";
        for (int n = 1; n <= joined; ++n) {
            if (offsets[size_t(n)] == 0)
                fail(QStringLiteral("object %1 not written").arg(n));
            // An entry must be exactly 20 bytes, as readers find entries by multiplication: offset
            // 1234 gives "0000001234 00000 n " and the line end.
            table += QByteArray::number(offsets[size_t(n)]).rightJustified(10, '0') + " 00000 n \n";
        }
        table += "trailer\n<<\n/Size " + QByteArray::number(joined + 1) + "\n";
        if (first.info > 0)
            table += "/Info " + QByteArray::number(mapper(first)(first.info)) + " 0 R\n";
        table += "/Root " + QByteArray::number(mapper(first)(first.root)) + " 0 R\n>>\nstartxref\n" +
                 QByteArray::number(xrefAt) + "\n%%EOF\n";
        write(table);
        return true;
    } catch (const JoinError &e) {
        if (error)
            *error = e.why;
        return false;
    }
}
