#pragma once
// Our own INI file: sections and keys keep their order, comments and lines we
// do not understand stay where they were, keys and section names compare
// without regard to case (as the Windows profile functions do), and a
// section name may hold any character but a line break (grid layouts use
// names like "\frmCustAddr_grdAddr_1").
//
// The file is the truth: every operation reads it afresh, and every write
// replaces it at once through a temporary file and a rename, so a crash
// never leaves half a file and two objects on one file never undo each
// other's writes. Files are written as UTF-8; a file that is not valid
// UTF-8 is read in the old code page, one with a UTF-16 byte-order mark as
// UTF-16.
//
// Values are stored as given. A value with blanks at either end, or one
// enclosed in double quotes, is written in quotes, so that the reader, which
// trims values and drops one pair of enclosing quotes, gets it back exactly.
// Line breaks cannot be stored: callers escape them (see TxIniFile).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

using TykIniPairs = QList<QPair<QString, QString>>;
// Section names with their keys and values.
using TykIniSections = QList<QPair<QString, TykIniPairs>>;

class TykIniFile {
public:
    explicit TykIniFile(const QString &fileName);

    QString FileName() const { return FFileName; }

    // --- reads: never fail; a missing file or value gives the default
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue = QString()) const;
    // False (value untouched) when the key is absent.
    bool TryReadString(const QString &section, const QString &key, QString &value) const;
    bool ValueExists(const QString &section, const QString &key) const;
    bool SectionExists(const QString &section) const;
    // Section names in file order.
    QStringList ReadSections() const;
    // Key names of one section in file order.
    QStringList ReadSection(const QString &section) const;
    // Keys and values of one section in file order.
    TykIniPairs ReadSectionValues(const QString &section) const;

    // --- writes: each one reaches the file before it returns; EInOutError
    // when the file cannot be written (or exists and cannot be read, so
    // that its contents are never lost). A key must be non-empty, without
    // "=" or line breaks, and not start with "[", ";" or "#"; a section name
    // must not hold a line break; a value must not hold a line break
    // (EAssertionFailed otherwise).
    void WriteString(const QString &section, const QString &key, const QString &value);
    // Replaces the keys of the section by the given ones, in one write; the
    // section keeps its place (or is added at the end).
    void WriteSection(const QString &section, const TykIniPairs &values);
    // WriteSection for several sections in one replacement of the file: a
    // reader sees all of them changed or none.
    void WriteSections(const TykIniSections &sections);
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

private:
    struct Line;
    struct Section;
    struct Document;

    Document load(bool forWrite) const;
    void save(const Document &doc) const;
    static Section *findSection(Document &doc, const QString &name);
    static const Section *findSection(const Document &doc, const QString &name);
    static Line *findKey(Section &s, const QString &key);
    static const Line *findKey(const Section &s, const QString &key);
    static Section &ensureSection(Document &doc, const QString &name);
    static int insertPosition(const Section &s);

    QString FFileName;
};
