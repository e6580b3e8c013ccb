#pragma once
// Entity records of the three tables the import reads from the older
// product's database (Tarnwell.fdb). Its texts are GBK bytes in columns
// without a character set; read them through TarnwellText/TarnwellBytes.

#include "data/ykEntityFB.h"

class TxG_DeliverAddr : public TykEntityFB {
public:
    explicit TxG_DeliverAddr(TykIBConn *AIBConn = nullptr);
};

class TxS_Param : public TykEntityFB {
public:
    explicit TxS_Param(TykIBConn *AIBConn = nullptr);
};

class TxS_Report : public TykEntityFB {
public:
    explicit TxS_Report(TykIBConn *AIBConn = nullptr);
};

// The stored bytes of a value read over a connection without a character
// set: the data layer hands such text over byte for byte as Latin-1
// characters, binary columns as bytes.
QByteArray TarnwellBytes(const QVariant &value);
// A text of the older database (GBK); null stays null.
QVariant TarnwellText(const QVariant &value);
