#pragma once
// Bounds on documents that come from outside (platform replies, templates,
// update descriptions). Ours are a few levels deep and a few megabytes big;
// anything far beyond is hostile, and the tree readers, writers and
// destructors that handle it work level by level on the stack.
#include <QByteArray>
#include <QString>

inline constexpr int kMaxDocumentDepth = 64;
// Inflated size of one document or one HTTP reply. A template carries its
// scanned background as Base64 inside the XML: a 300 dpi 24-bit scan of a
// 230 x 127 mm form is about 16 MB of it.
inline constexpr qint64 kMaxInflatedBytes = 64 * 1024 * 1024;

// Whether no element of the XML lies deeper than maxDepth (the document
// element is level 1). Only elements are counted, as the reader sees them;
// a document that is not well-formed counts as within, so that the parser
// proper reports what is wrong with it. Stops at the first element too
// deep, so a hostile document costs no more than its first levels.
bool XmlDepthWithin(const QString &xml, int maxDepth = kMaxDocumentDepth);
bool XmlDepthWithin(const QByteArray &xml, int maxDepth = kMaxDocumentDepth);
// The same for JSON: objects and arrays outside strings.
bool JsonDepthWithin(const QByteArray &json, int maxDepth = kMaxDocumentDepth);

// The message of a refusal for depth or for size.
QString DocumentTooDeepMessage(int maxDepth = kMaxDocumentDepth);
QString InflatedTooLargeMessage(qint64 maxBytes = kMaxInflatedBytes);
