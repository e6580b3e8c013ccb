#pragma once
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

// Regular expressions for response and clipboard parsing. No call throws: a
// pattern that does not compile, or any other failure, gives the result of
// "nothing matched". An object keeps its last pattern and subject and must
// not be shared between threads.
class IykRegExpr
{
public:
    virtual ~IykRegExpr() = default;

    // Appends, per match, "\r\n#<n>**********\r\n<match>" and then, per group,
    // "**<g>==========\r\n<group>"; "No Match!" when nothing matched.
    virtual bool Dump(const QString &subject, const QString &pattern, QStringList &list) = 0;
    // The pieces between matches (empty pieces included).
    virtual void Split(const QString &subject, const QString &pattern, QStringList &list) = 0;
    // Every match replaced; \N, $N, \{N}, ${N} and ${name} in replacement
    // insert a group. The unchanged subject when nothing matched.
    virtual bool Replace(const QString &subject, const QString &pattern, QString &result,
                         const QString &replacement) = 0;
    // Group of the first match, blanks trimmed; empty when nothing matched.
    virtual bool GetMatch(const QString &subject, const QString &pattern, QString &result, int group) = 0;
    // That group of every match, in order.
    virtual bool GetMatches(const QString &subject, const QString &pattern, int group, QStringList &list) = 0;
    // An empty pattern reuses the last one.
    virtual bool IsMatch(const QString &subject, const QString &pattern = QString()) = 0;
    // Compiles and optimises the pattern for repeated use.
    virtual void Study(const QString &pattern) = 0;
    // Bit 0 case-insensitive, bit 1 multi-line, bit 2 single-line ("." matches
    // line breaks).
    virtual void SetOptions(int flags) = 0;
};

using IykRegExprPtr = std::shared_ptr<IykRegExpr>;

class TykPerlRegEx : public IykRegExpr
{
public:
    TykPerlRegEx() = default;

    bool Dump(const QString &subject, const QString &pattern, QStringList &list) override;
    void Split(const QString &subject, const QString &pattern, QStringList &list) override;
    bool Replace(const QString &subject, const QString &pattern, QString &result, const QString &replacement) override;
    bool GetMatch(const QString &subject, const QString &pattern, QString &result, int group) override;
    bool GetMatches(const QString &subject, const QString &pattern, int group, QStringList &list) override;
    bool IsMatch(const QString &subject, const QString &pattern = QString()) override;
    void Study(const QString &pattern) override;
    void SetOptions(int flags) override;

private:
    // Prepares FRegex for pattern (the last one when empty); false when there
    // is none or it does not compile.
    bool prepare(const QString &subject, const QString &pattern);

    QRegularExpression FRegex;
    QString FPattern;
    QString FSubject;
    QRegularExpression::PatternOptions FOptions = QRegularExpression::NoPatternOption;
    bool FCompiled = false;
};

inline IykRegExprPtr NewPerlRegEx()
{
    return std::make_shared<TykPerlRegEx>();
}
