#pragma once
// Template rows of A_Report as the designer's screens store them.
#include "data/Entities.h" // kUserTemplate, kSeedTemplate

#include <QString>

// Stores row as a new user template named name: a new key, the change time
// now, and ASort equal to the key so that it sorts after every existing
// template. The key is drawn before the insert, so one statement gives the
// row its place. False with the row's ErrMsg when it could not be stored.
bool InsertUserTemplate(TxA_Report &row, const QString &name);
