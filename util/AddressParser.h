#pragma once
// Splits a recipient written as one line of free text — as sellers get it
// in chat: "张三 13800001111 浙江省杭州市西湖区文三路100号 310000" — into
// the fields of an address. Labels (收货人, 电话, 地址, 邮编 …) may be there
// or not, in any order; parts may be separated by commas, blanks or nothing.

#include <QString>

struct TParsedAddress {
    QString Name;
    QString Mobile;   // 11 digits, country code dropped
    QString Phone;    // "0571-88886666", with "-123" for an extension
    QString Postcode;
    QString Province; // full names: "浙江省", "广西壮族自治区"
    QString City;     // a municipality's city is the province: "北京市"
    QString District;
    QString Street;   // what follows the divisions

    bool operator==(const TParsedAddress &) const = default;
};

class TAddressParser {
public:
    static TParsedAddress Parse(const QString &text);

    // Where the street begins in an address written as one piece: after
    // the province, city and district names at its start, full or short
    // ("浙江杭州西湖区文三路" -> at "文三路"). 0 when it starts with none.
    static int DivisionsEnd(const QString &address);

    // One line of compact JSON with the fields under the keys name, mobile,
    // phone, postcode, province, city, district, street, in that order;
    // Chinese stays UTF-8.
    static QByteArray ToJson(const TParsedAddress &a);
};
