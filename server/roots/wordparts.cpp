/*
 * Builds the word-part table in two stages. First a line-based gloss table of roots and affixes is
 * parsed. Then an optional JSON root file attaches example words to the parts whose keys it names
 * exactly. Each stage checks all its input in local containers and writes the table's members only
 * on success, so a failed load leaves earlier data in place. Errors carry a "name:line: reason"
 * location, and JSON errors are mapped back to lines by byte offset or by finding the entry's key.
 * loadWordParts runs the stages in that order because the root file is matched against the keys
 * that the gloss table defines.
 */
#include "server/roots/wordparts.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace server {
namespace {

QString located(const QString& name, int line, const QString& reason)
{
    return QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(reason);
}

int lineAt(const QByteArray& text, qsizetype offset)
{
    return int(text.left(offset).count('\n')) + 1;
}

// The line of a top-level key in the root file, for messages about its entry.
int lineOfKey(const QByteArray& json, const QString& key)
{
    // Serialising a one-element array and stripping its brackets spells the key exactly as JSON
    // writes a string, quotes and escapes included, so "in-1" is searched as the bytes "in-1" with
    // their quotes.
    const QByteArray quoted = QJsonDocument(QJsonArray {key}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = json.indexOf(quoted, from);
        if (at < 0)
            return 1;
        // Only an occurrence followed by optional blanks and a colon is the key itself; the same
        // quoted text inside an example list is followed by a comma or bracket and is passed over.
        qsizetype after = at + quoted.size();
        while (after < json.size() && (json.at(after) == ' ' || json.at(after) == '\t'))
            ++after;
        if (after < json.size() && json.at(after) == ':')
            return lineAt(json, at);
        // Resumes one byte past the last hit, so later occurrences are still found.
        from = at + 1;
    }
}

bool parseKind(const QString& text, WordPart* part)
{
    if (text == QLatin1String("prefix")) {
        part->kind = PartKind::Prefix;
        return true;
    }
    if (text == QLatin1String("root")) {
        part->kind = PartKind::Root;
        return true;
    }
    // Suffix kinds also record the classes of the word they make; suffix>an sets two bits,
    // AdjectiveClass | NounClass = 3. Any other text, case variants included, returns false with
    // *part untouched.
    static const QHash<QString, unsigned> makes {
        {QStringLiteral("suffix>n"), NounClass},
        {QStringLiteral("suffix>a"), AdjectiveClass},
        {QStringLiteral("suffix>v"), VerbClass},
        {QStringLiteral("suffix>ad"), AdverbClass},
        {QStringLiteral("suffix>an"), AdjectiveClass | NounClass},
    };
    const auto it = makes.constFind(text);
    if (it == makes.constEnd())
        return false;
    part->kind = PartKind::Suffix;
    part->makes = *it;
    return true;
}

// "n v! a": classes, those marked "!" also into *plain.
bool parseClasses(const QString& text, unsigned* classes, unsigned* plain, QString* bad)
{
    static const QHash<QString, unsigned> names {{QStringLiteral("n"), NounClass},
                                                 {QStringLiteral("a"), AdjectiveClass},
                                                 {QStringLiteral("v"), VerbClass},
                                                 {QStringLiteral("ad"), AdverbClass}};
    *classes = 0;
    *plain = 0;
    // Splits on single spaces and skips empty pieces, so repeated spaces are harmless and an empty
    // field gives 0 and succeeds; "n v! a" gives classes 1|4|2 = 7 and plain 4.
    for (QString name : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool isPlain = name.endsWith(QLatin1Char('!'));
        if (isPlain)
            name.chop(1);
        const auto it = names.constFind(name);
        // *bad receives the name with its "!" removed, for the caller's message.
        if (it == names.constEnd()) {
            *bad = name;
            return false;
        }
        *classes |= *it;
        if (isPlain)
            *plain |= *it;
    }
    return true;
}

// "arch, archi, arche (archae), -archy" -> arch, archi, arche, archae, archy.
QStringList formsOfKey(const QString& key, QString* bad)
{
    static const QRegularExpression separators(QStringLiteral("[,()]"));
    static const QRegularExpression letters(QStringLiteral("^[a-z]+$"));
    QStringList forms;
    // Commas and parentheses only separate, so a parenthesised spelling becomes a form like the
    // others.
    for (QString piece : key.split(separators, Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        // Digits and hyphens go after trimming: "in-1" gives "in" and "-archy" gives "archy"; a
        // piece made only of them is skipped.
        piece.remove(QRegularExpression(QStringLiteral("[0-9-]")));
        if (piece.isEmpty())
            continue;
        // Any other character, such as an inner space or a capital, rejects the whole key with an
        // empty list.
        if (!letters.match(piece).hasMatch()) {
            *bad = piece;
            return {};
        }
        // A repeated spelling keeps its first position, so forms follow the key's order.
        if (!forms.contains(piece))
            forms.append(piece);
    }
    return forms;
}

bool isChinese(const QString& text)
{
    // True only when every character is at or above U+3400, where the CJK ideograph ranges begin;
    // an empty string passes.
    for (QChar c : text)
        if (c.unicode() < 0x3400)
            return false;
    return true;
}

} // namespace

QString exampleKey(const QString& example)
{
    // " Soundless1 " gives "soundless"; the last trim drops a space left before the number, as in
    // "sound 2". A digits-only example gives an empty key, which loadRootFile skips.
    QString key = example.trimmed().toLower();
    while (!key.isEmpty() && key.back().isDigit())
        key.chop(1);
    return key.trimmed();
}

QList<int> WordPartTable::sorted(QList<int> indexes)
{
    // QMultiHash::values has no defined order, so sorting makes lookups repeatable.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

bool WordPartTable::loadGlosses(const QByteArray& text, const QString& name, QString* error)
{
    QList<WordPart> parts;
    QHash<QString, int> byKey;
    // Errors use i + 1, which counts blank and comment lines, so they point at the file as
    // written.
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Each failure returns at once; nothing is kept, because parts and byKey stay local until
        // every line passes.
        const auto fail = [&](const QString& reason) {
            *error = located(name, i + 1, reason);
            return false;
        };
        QStringList fields = line.split(QLatin1Char('|'));
        for (QString& f : fields)
            f = f.trimmed();
        // Joins and marks are optional; a part with three fields keeps joins 0 and is never
        // stripped.
        if (fields.size() < 3 || fields.size() > 5)
            return fail(QStringLiteral("expected \"key | kind | gloss | joins | marks\""));
        WordPart part;
        part.key = fields.at(0);
        if (part.key.isEmpty())
            return fail(QStringLiteral("empty key"));
        // Only identical key text counts as a repeat; homograph keys such as "in-1" and "in-2"
        // share the form "in", and both indexes enter the form map.
        if (byKey.contains(part.key))
            return fail(QStringLiteral("key \"%1\" appears twice").arg(part.key));
        QString bad;
        part.forms = formsOfKey(part.key, &bad);
        if (!bad.isEmpty())
            return fail(QStringLiteral("\"%1\" is not a spelling of letters a-z").arg(bad));
        if (part.forms.isEmpty())
            return fail(QStringLiteral("key \"%1\" names no form").arg(part.key));
        if (!parseKind(fields.at(1), &part))
            return fail(QStringLiteral("unknown kind \"%1\" (prefix, root, suffix>n, suffix>a, suffix>v, "
                                       "suffix>ad, suffix>an)")
                            .arg(fields.at(1)));
        part.gloss = fields.at(2);
        if (part.gloss.isEmpty())
            return fail(QStringLiteral("empty gloss"));
        if (fields.size() > 3 && !parseClasses(fields.at(3), &part.joins, &part.plainJoins, &bad))
            return fail(QStringLiteral("unknown word class \"%1\" (n, a, v, ad, each may end in !)").arg(bad));
        // Roots are never stripped from a word, so a joins class on a root is rejected rather than
        // ignored.
        if (part.kind == PartKind::Root && part.joins != 0)
            return fail(QStringLiteral("a root joins no word"));
        // An empty fifth field passes isChinese and leaves marks empty, which imposes no mark
        // rule.
        if (fields.size() > 4) {
            part.marks = fields.at(4);
            if (!isChinese(part.marks))
                return fail(QStringLiteral("marks must be Chinese characters"));
        }
        byKey.insert(part.key, int(parts.size()));
        parts.append(part);
    }
    if (parts.isEmpty()) {
        *error = located(name, 1, QStringLiteral("no word part"));
        return false;
    }

    // The new parts carry no examples, so examples from any earlier root file are dropped and
    // m_listed and m_unglossed are reset to match.
    m_parts = parts;
    m_byKey = byKey;
    m_listed.clear();
    m_prefixForms.clear();
    m_suffixForms.clear();
    m_longestAffix = 0;
    m_unglossed = 0;
    // Only prefix and suffix forms enter the lookup maps; roots reach words only through the root
    // file's lists.
    for (int i = 0; i < m_parts.size(); ++i) {
        const WordPart& p = m_parts.at(i);
        if (p.kind == PartKind::Root)
            continue;
        for (const QString& form : p.forms) {
            (p.kind == PartKind::Prefix ? m_prefixForms : m_suffixForms).insert(form, i);
            // Roots are skipped above, so m_longestAffix is the longest prefix or suffix form and
            // bounds the affix lengths the splitter tries.
            m_longestAffix = std::max(m_longestAffix, int(form.size()));
        }
    }
    return true;
}

bool WordPartTable::loadRootFile(const QByteArray& json, const QString& name, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = located(name, lineAt(json, parseError.offset), parseError.errorString());
        return false;
    }
    if (!doc.isObject()) {
        *error = located(name, 1, QStringLiteral("not a JSON object of word parts"));
        return false;
    }
    const QJsonObject entries = doc.object();
    // Examples are gathered per part index and assigned only after every entry passes, so a
    // malformed file changes nothing.
    QList<QStringList> examples(m_parts.size());
    int unglossed = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const auto fail = [&](const QString& reason) {
            *error = located(name, lineOfKey(json, it.key()),
                             QStringLiteral("entry \"%1\": %2").arg(it.key(), reason));
            return false;
        };
        if (!it.value().isObject())
            return fail(QStringLiteral("not an object"));
        const QJsonObject entry = it.value().toObject();
        // "class" must be a string, but its value is not used.
        if (!entry.value(QLatin1String("class")).isString())
            return fail(QStringLiteral("\"class\" is not a text"));
        const QJsonValue list = entry.value(QLatin1String("example"));
        if (!list.isArray())
            return fail(QStringLiteral("\"example\" is not a list"));
        QStringList words;
        for (const QJsonValue& word : list.toArray()) {
            if (!word.isString())
                return fail(QStringLiteral("an example is not a text"));
            // Case and homograph numbers are removed; empty keys and repeats within one list are
            // dropped.
            const QString key = exampleKey(word.toString());
            if (!key.isEmpty() && !words.contains(key))
                words.append(key);
        }
        // Entries are matched by exact key text against the gloss keys; an entry without a gloss
        // is counted, not stored.
        const int index = m_byKey.value(it.key(), -1);
        if (index < 0)
            ++unglossed;
        else
            examples[index] = words;
    }

    m_listed.clear();
    // Every part's list is overwritten, so parts absent from this file end up empty. m_listed is
    // rebuilt, and a word listed under several parts maps to each of them.
    for (int i = 0; i < m_parts.size(); ++i) {
        m_parts[i].examples = examples.at(i);
        for (const QString& word : examples.at(i))
            m_listed.insert(word, i);
    }
    m_unglossed = unglossed;
    return true;
}

WordPartTable WordPartTable::unlisted() const
{
    // Everything is copied except m_listed, so listing() finds nothing and hasExamples() is false
    // while each part still holds its examples.
    WordPartTable copy = *this;
    copy.m_listed.clear();
    return copy;
}

std::shared_ptr<const WordPartTable> loadWordParts(const QString& rootFilePath, QString* error, QString* note)
{
    auto table = std::make_shared<WordPartTable>();
    // The gloss table is read from the Qt resource system; failing to open it is an error, not a
    // note.
    QFile glosses(QStringLiteral(":/roots/wordparts.txt"));
    if (!glosses.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the built-in word-part table is missing");
        return nullptr;
    }
    if (!table->loadGlosses(glosses.readAll(), QStringLiteral("wordparts.txt"), error))
        return nullptr;
    // A missing root file is not an error: the gloss-only table is returned, *note explains it,
    // and *error is untouched.
    if (!QFileInfo::exists(rootFilePath)) {
        *note = QStringLiteral("no root file at %1: roots and affixes come from dictionary headwords only "
                               "(run scripts/assets/server-data.sh or pass --roots-file)")
                    .arg(rootFilePath);
        return table;
    }
    QFile rootFile(rootFilePath);
    if (!rootFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(rootFilePath, rootFile.errorString());
        return nullptr;
    }
    // A malformed root file discards the whole table, even though its glosses loaded.
    if (!table->loadRootFile(rootFile.readAll(), rootFilePath, error))
        return nullptr;
    return table;
}

} // namespace server
