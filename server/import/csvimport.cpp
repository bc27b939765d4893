/*
 * Reads an ECDICT-style CSV file in 1 MiB chunks, splits it into records with a resumable parser,
 * and turns each data row into a WordRecord plus inflection links taken from its exchange column.
 * Words go to the store in batches of kFlushRows as they are read. Links are collected for the
 * whole file in one hash keyed by (form, base), so entries about the same pair from different rows
 * merge into one link. Links are written only after every word batch has been accepted. The first
 * record names the columns, and later rows are read by column name.
 */
#include "server/import/csvimport.h"

#include "protocol/lookupentry.h"
#include "server/store/store.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace server {
// Returns false without moving *pos when the text ends inside a record and more may follow
// (*incomplete set), so the caller can append bytes and parse the same record again from its
// start. A quote opens a field only as its first character and only once; after the closing quote,
// further characters are appended unquoted, so "ab"c gives abc, and a quote inside an unquoted
// field is kept literally.
bool nextCsvRecord(const QByteArray& text, int* pos, QList<QByteArray>* fields, bool atEof, bool* incomplete)
{
    fields->clear();
    *incomplete = false;
    int i = *pos;
    const int n = text.size();
    // Nothing left gives no record with *incomplete false, which the importer reads as a need for
    // more data or as the end.
    if (i >= n)
        return false;
    QByteArray field;
    bool quoted = false, inQuotes = false;
    while (true) {
        if (i >= n) {
            if (!atEof || inQuotes) {
                // A record cut by the buffer end, or an unterminated quote at
                // the end of the file (kept as read).
                if (!atEof) {
                    *incomplete = true;
                    return false;
                }
            }
            // Here atEof holds, so the last record needs no trailing line break.
            fields->append(field);
            *pos = n;
            return true;
        }
        const char c = text.at(i);
        if (inQuotes) {
            if (c == '"') {
                // A doubled quote inside quotes stands for one quote character.
                if (i + 1 < n && text.at(i + 1) == '"') {
                    field.append('"');
                    i += 2;
                    continue;
                }
                // A quote as the last byte of a partial buffer may be the first half of a doubled
                // quote, so the decision waits for more bytes.
                if (i + 1 >= n && !atEof) {
                    *incomplete = true;
                    return false;
                }
                inQuotes = false;
                ++i;
                continue;
            }
            field.append(c);
            ++i;
            continue;
        }
        // The quoted flag stops a second opening quote in the same field: after an empty quoted
        // field "", a further quote is literal.
        if (c == '"' && field.isEmpty() && !quoted) {
            inQuotes = quoted = true;
            ++i;
            continue;
        }
        if (c == ',') {
            fields->append(field);
            field.clear();
            // Each new field may open its own quote.
            quoted = false;
            ++i;
            continue;
        }
        // An empty line yields a record of one empty field, which the importer skips.
        if (c == '\r' || c == '\n') {
            fields->append(field);
            ++i;
            if (c == '\r') {
                // A CR at the end of a partial buffer may be followed by LF in the next chunk;
                // waiting keeps a CRLF split across chunks from ending two records.
                if (i >= n && !atEof) {
                    *incomplete = true;
                    return false;
                }
                if (i < n && text.at(i) == '\n')
                    ++i;
            }
            *pos = i;
            return true;
        }
        field.append(c);
        ++i;
    }
}

// Each non-empty trimmed line must be an optional lower-case part-of-speech tag with a dot, a
// Latin-letter word, 的, and then only the listed inflection terms, joiners or spaces; one line
// that does not match makes the result false. Returns false when the meaning has no non-empty
// line, so an empty translation is never reference-only.
bool isReferenceOnlyMeaning(const QString& meaning)
{
    static const QRegularExpression line(
        QStringLiteral("^(?:[a-z]+\\.\\s*)?[A-Za-z][A-Za-z' "
                       "-]*的(?:过去式|过去分词|现在分词|复数|比较级|最高级|第三人称单数|形式|和|与|、|及|\\s)+$"));
    bool any = false;
    const QStringList lines = meaning.split(QLatin1Char('\n'));
    for (QString l : lines) {
        l = l.trimmed();
        if (l.isEmpty())
            continue;
        if (!line.match(l).hasMatch())
            return false;
        any = true;
    }
    return any;
}

namespace {

// Splits the tag column on spaces and ORs the exam bit of each known tag; unknown or differently
// cased tags add nothing, so "cet4 ky xyz" gives ExamSij | ExamYanjiu.
int examBits(const QString& tags)
{
    static const QHash<QString, int> map = {
        {QStringLiteral("zk"), protocol::ExamZhongkao}, {QStringLiteral("gk"), protocol::ExamGaokao},
        {QStringLiteral("cet4"), protocol::ExamSij},    {QStringLiteral("cet6"), protocol::ExamLiuji},
        {QStringLiteral("ky"), protocol::ExamYanjiu},   {QStringLiteral("ielts"), protocol::ExamIelts},
        {QStringLiteral("toefl"), protocol::ExamToefl},
    };
    int bits = 0;
    const QStringList words = tags.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& w : words)
        bits |= map.value(w, 0);
    return bits;
}

// Removes the two-character sequence \r before turning \n into a line break, so an escaped "\r\n"
// becomes one break; real CR characters are dropped too.
QString cleanMultiline(QString s)
{
    s.replace(QLatin1String("\\r"), QString());
    s.replace(QLatin1String("\\n"), QStringLiteral("\n"));
    s.remove(QLatin1Char('\r'));
    return s.trimmed();
}

// Appends each kind letter not yet present, keeping first-seen order: "p" merged with "pd" gives
// "pd".
void mergeKinds(QString& into, const QString& kinds)
{
    for (QChar k : kinds)
        if (!into.contains(k))
            into.append(k);
}

// Limit in QChar units on headwords and on both ends of a link.
constexpr int kMaxHeadword = 100;
// Rows per putWords call and links per putInflections call.
constexpr int kFlushRows = 5000;

} // namespace

ImportResult importEcdictCsv(const QString& path, Store& store, const std::function<void(qint64)>& progress)
{
    ImportResult r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("cannot open %1").arg(path);
        return r;
    }
    QHash<QString, int> col;
    QByteArray buf;
    int pos = 0;
    bool eof = false;
    QList<QByteArray> fields;
    QList<WordRecord> batch;
    // Position of each key in the current batch only; it is cleared with the batch at each flush.
    QHash<QString, int> batchIndex;
    QHash<QPair<QString, QString>, InflectionLink> links;
    // Exchange keys that name inflected forms; 0 and 1 are handled separately, and any other key
    // is ignored.
    static const QString inflectionKeys = QStringLiteral("pdi3srt");

    auto field = [&](const char* name) -> QString {
        const int i = col.value(QLatin1String(name), -1);
        // A missing column or a short row gives an empty string.
        return i >= 0 && i < fields.size() ? QString::fromUtf8(fields.at(i)) : QString();
    };
    auto addLink = [&](const QString& form, const QString& base, const QString& kinds, bool primary) {
        // Self-links, empty ends and overlong ends are dropped. For the same (form, base) pair,
        // kinds merge and primary stays set once set: a row for went with 0:go/1:p and a row for
        // go with p:went both reach went→go, giving kinds p and primary true.
        if (form.isEmpty() || base.isEmpty() || form == base || form.size() > kMaxHeadword
            || base.size() > kMaxHeadword)
            return;
        InflectionLink& l = links[qMakePair(form, base)];
        l.formKey = form;
        l.baseKey = base;
        mergeKinds(l.kinds, kinds);
        l.primary = l.primary || primary;
    };

    while (true) {
        bool incomplete = false;
        // On false with data still to come, the consumed bytes are dropped and the next 1 MiB
        // appended; pos returns to 0 because it indexed the old buffer. An empty read marks end of
        // file, and one more parse then returns a last record that has no line break.
        if (!nextCsvRecord(buf, &pos, &fields, eof, &incomplete)) {
            if (eof)
                break;
            buf.remove(0, pos);
            pos = 0;
            const QByteArray more = f.read(1 << 20);
            if (more.isEmpty())
                eof = true;
            buf.append(more);
            continue;
        }
        // The first record, whatever it holds, is the header; a byte-order mark in a name is
        // stripped so the word column can still be found.
        if (col.isEmpty()) {
            for (int i = 0; i < fields.size(); ++i)
                col.insert(QString::fromUtf8(fields.at(i)).trimmed().remove(QChar(0xFEFF)), i);
            if (!col.contains(QStringLiteral("word")) || !col.contains(QStringLiteral("translation"))) {
                r.error = QStringLiteral("%1: no header with word and translation columns").arg(path);
                return r;
            }
            continue;
        }
        if (fields.size() == 1 && fields.first().isEmpty())
            continue; // blank line
        ++r.rows;
        const QString word = field("word").trimmed();
        // Rows missing up to two columns still pass; shorter ones are counted as skipped.
        if (word.isEmpty() || word.size() > kMaxHeadword || fields.size() < col.size() - 2) {
            ++r.skipped;
            continue;
        }
        WordRecord w;
        w.word = word;
        w.key = word.toLower();
        w.phonetic = field("phonetic").trimmed();
        w.meaning = cleanMultiline(field("translation"));
        const int frq = field("frq").toInt();
        const int bnc = field("bnc").toInt();
        // frq wins when positive: frq 0 and bnc 1234 give 1234; empty or non-numeric fields count
        // as 0.
        w.frequency = frq > 0 ? frq : (bnc > 0 ? bnc : 0);
        w.exams = examBits(field("tag"));
        w.refOnly = isReferenceOnlyMeaning(w.meaning);
        // One statement may not touch a key twice: a later row with the same
        // lower-cased headword replaces the earlier one.
        const auto seen = batchIndex.constFind(w.key);
        if (seen != batchIndex.constEnd()) {
            batch[*seen] = w;
        } else {
            batchIndex.insert(w.key, int(batch.size()));
            batch.append(w);
        }

        QString lemma, lemmaKinds;
        const QStringList parts = field("exchange").split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            const int colon = part.indexOf(QLatin1Char(':'));
            // Only entries with a one-character key followed by a colon, such as p:went, are used.
            if (colon != 1)
                continue;
            const QChar k = part.at(0);
            const QString v = part.mid(2).trimmed();
            if (k == QLatin1Char('0'))
                lemma = v.toLower();
            else if (k == QLatin1Char('1'))
                lemmaKinds = v;
            else if (inflectionKeys.contains(k))
                addLink(v.toLower(), w.key, QString(k), false);
        }
        // The lemma link keeps only kind letters found in inflectionKeys.
        if (!lemma.isEmpty()) {
            QString kinds;
            for (QChar k : lemmaKinds)
                if (inflectionKeys.contains(k))
                    kinds.append(k);
            addLink(w.key, lemma, kinds, true);
        }
        // Progress reports the rows read so far, after each accepted batch.
        if (batch.size() >= kFlushRows) {
            if (!store.putWords(batch)) {
                r.error = QStringLiteral("the store refused a batch near row %1").arg(r.rows);
                return r;
            }
            r.words += batch.size();
            batch.clear();
            batchIndex.clear();
            if (progress)
                progress(r.rows);
        }
    }
    if (!batch.isEmpty()) {
        if (!store.putWords(batch)) {
            r.error = QStringLiteral("the store refused the last batch");
            return r;
        }
        r.words += batch.size();
    }
    // Links go out in hash order, in chunks of kFlushRows; r.links is set only after every chunk
    // is accepted.
    QList<InflectionLink> all = links.values();
    for (int i = 0; i < all.size(); i += kFlushRows) {
        if (!store.putInflections(all.mid(i, kFlushRows))) {
            r.error = QStringLiteral("the store refused the inflection links");
            return r;
        }
    }
    r.links = all.size();
    r.ok = true;
    return r;
}

} // namespace server
