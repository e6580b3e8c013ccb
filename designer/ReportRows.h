#pragma once
// Template rows of A_Report as the designer's screens store them.
#include <QString>

class TxA_Report;

inline constexpr int kUserTemplate = 1;  // the user's templates, listed in menus
inline constexpr int kSeedTemplate = 10; // the template every new one is copied from

// Stores row as a new user template named name: a new key, the change time
// now, and ASort equal to the key so that it sorts after every existing
// template. The key is drawn before the insert, so one statement gives the
// row its place. False with the row's ErrMsg when it could not be stored.
bool InsertUserTemplate(TxA_Report &row, const QString &name);
