-- Brings a shared database made by an older release up to this release's
-- tables; the same additions as a seat's start-up makes on its own file
-- (data/SchemaStep.cpp). Run as the database's owner; running it again
-- changes nothing.
SET TERM ^;
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'A_TRADEIMPORTED')) THEN
    EXECUTE STATEMENT 'CREATE TABLE A_TradeImported (TradeID BIGINT NOT NULL PRIMARY KEY,'
                      || ' CTime TIMESTAMP DEFAULT CURRENT_TIMESTAMP)';
END^
SET TERM ;^
COMMIT;
