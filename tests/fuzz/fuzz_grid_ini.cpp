// Column layouts of the grids (Grid.ini beside the program): order, widths,
// visibility and sorting per screen, grid and layout number.
#include "tests/fuzz/FuzzSupport.h"

#include "widgets/ykDBGrid.h"

#include <QSet>
#include <QWidget>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit(true);
    return 0;
}

namespace {

const char *const kFields[] = {"CustAddrID", "CustCode", "RecvName", "RecvCountry", "RecvProv", "RecvAddr"};

QSet<QString> fieldsOf(const TykDBGrid &grid)
{
    QSet<QString> fields;
    for (int i = 0; i < grid.ColumnCount(); ++i)
        fields << grid.Column(i)->FieldName;
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = FuzzScratchPath(QStringLiteral("Grid.ini"));
    FuzzWriteFile(path, FuzzBytes(data, size));

    // A fresh window per input: a layout read changes the grid it is read
    // into, and one input must not leave its columns to the next.
    QWidget window;
    window.setObjectName(QStringLiteral("frmCustAddr"));
    auto *grid = new TykDBGrid(&window);
    grid->setObjectName(QStringLiteral("grdAddr"));
    grid->SetIniFileName(path);
    grid->SetShowProgress(false);
    for (const char *field : kFields)
        grid->AddColumn(QLatin1String(field), QLatin1String(field), 60, field[4] != 'C');
    const QSet<QString> fields = fieldsOf(*grid);

    grid->Loaded();
    (void)grid->LoadLayout(grid->DefaultSection());
    grid->SetLayoutID(1);
    (void)grid->LoadLayout(grid->UserSection());
    // A layout may order and hide columns, never lose or invent one.
    FUZZ_CHECK(fieldsOf(*grid) == fields, QString());
    for (int i = 0; i < grid->ColumnCount(); ++i)
        FUZZ_CHECK(grid->Column(i)->Width > 0, grid->Column(i)->FieldName);

    grid->SaveLayout(grid->UserSection());
    FUZZ_CHECK(grid->LoadLayout(grid->UserSection()), QString());
    FUZZ_CHECK(fieldsOf(*grid) == fields, QString());
    return 0;
}
