// The local word readers: the word data file and the kept wordbook, both
// JSON files on this machine that another program or an old version may
// have written.
#include "fuzzsupport.h"
#include "lexicon/wordbookmanager.h"

#include <QDir>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool bookmarks = data[0] & 1;
    const QByteArray text = fuzz::bytes(data + 1, size - 1);
    const QString dir = fuzz::scratchDir();
    WordbookManager words;
    if (!bookmarks) {
        const QString path = dir + QStringLiteral("/words.json");
        fuzz::writeFile(path, text);
        const int count = words.loadWordData(path);
        if (count < -1 || (count <= 0) != words.isEmpty())
            std::abort();
        return 0;
    }
    const QString path = dir + QStringLiteral("/wordbook.json");
    fuzz::writeFile(path, text);
    words.setBookmarksFile(path);
    if (!words.loadBookmarks()) {
        // Set aside under a dated name; gone again before the next input.
        if (QFile::exists(path))
            std::abort();
        const QStringList aside = QDir(dir).entryList({QStringLiteral("wordbook.json.unreadable-*")});
        for (const QString& name : aside)
            QFile::remove(dir + QLatin1Char('/') + name);
        return 0;
    }
    for (const QString& word : words.bookmarkedWords())
        if (!words.isBookmarked(word) || !words.listedEntry(word))
            std::abort();
    return 0;
}
