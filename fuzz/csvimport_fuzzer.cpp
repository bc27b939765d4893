// The dictionary CSV reader. Records read from the whole text at once must
// be the records read from the same text arriving in pieces (the importer
// reads a file a buffer at a time); and the importer itself runs on the text
// as a file into a real SQLite store.
#include "fuzzsupport.h"
#include "server/import/csvimport.h"
#include "server/serverconfig.h"
#include "server/store/store.h"

#include <cstdlib>

namespace {

// Never destroyed: the database connection must not outlive the application
// object, which goes first at exit.
server::Store* g_store = nullptr;
server::ServerConfig g_config;

using Records = QList<QList<QByteArray>>;

Records readWhole(const QByteArray& text)
{
    Records records;
    QList<QByteArray> fields;
    int pos = 0;
    bool incomplete = false;
    while (server::nextCsvRecord(text, &pos, &fields, true, &incomplete)) {
        if (incomplete)
            std::abort();
        records.append(fields);
    }
    if (pos != text.size() && !text.isEmpty())
        std::abort();
    return records;
}

// As the importer feeds it: the unread rest of the buffer plus the next piece.
Records readInPieces(const QByteArray& text, int piece)
{
    Records records;
    QList<QByteArray> fields;
    QByteArray buffer;
    int pos = 0;
    int offset = 0;
    bool atEof = false;
    while (true) {
        bool incomplete = false;
        if (server::nextCsvRecord(buffer, &pos, &fields, atEof, &incomplete)) {
            records.append(fields);
            continue;
        }
        if (atEof)
            break;
        buffer.remove(0, pos);
        pos = 0;
        const QByteArray more = text.mid(offset, piece);
        offset += int(more.size());
        atEof = more.isEmpty();
        buffer.append(more);
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    g_config.dataDir = fuzz::scratchDir();
    g_store = server::makeStore(g_config).release();
    QString error;
    if (!g_store->open(&error))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Bit 0: import too; the other bits: the size of the pieces; then the text.
    fuzz::Input input(data, size);
    const std::uint8_t control = input.byte();
    const bool import = control & 1;
    const QByteArray text = input.rest();
    // Pieces grow with the text: every cut is re-read from its record's
    // start, so byte-sized pieces of a long record would take the run.
    const int piece = (1 + (control >> 1)) * int(1 + text.size() / 256);

    if (readWhole(text) != readInPieces(text, piece))
        std::abort();
    if (import) {
        const QString path = fuzz::scratchDir() + QStringLiteral("/words.csv");
        fuzz::writeFile(path, text);
        const server::ImportResult result = server::importEcdictCsv(path, *g_store);
        if (result.ok && (result.skipped > result.rows || result.words > result.rows))
            std::abort();
    }
    return 0;
}
