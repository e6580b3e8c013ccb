/*
 * Base fixture for the data tests: it opens a new test database and makes that connection the
 * entities' default.
 */
#pragma once
#include "data/Entities.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

// A fresh copy of the seed database, opened as the default connection.
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = MakeTestDatabase();
        conn = std::make_unique<TykIBConn>(TykIBConnString{QString(), db.file, QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn->ConnectDB(true)) << conn->ErrMsg().toStdString();
        TykEntityFB::SetDBConn(conn.get());
    }
    void TearDown() override
    {
        // Cleared first, because the entities hold a raw pointer to the connection freed next.
        TykEntityFB::SetDBConn(nullptr);
        conn.reset();
    }
    // Uses the same connection record, so tests can check what another connection sees.
    std::unique_ptr<TykIBConn> openSecond()
    {
        auto c = std::make_unique<TykIBConn>(conn->ConnRec());
        EXPECT_TRUE(c->ConnectDB(true)) << c->ErrMsg().toStdString();
        return c;
    }

    TestDatabase db;
    std::unique_ptr<TykIBConn> conn;
};
