/*
 * Builds the wordbook window and keeps its list in step with the wordbook manager. Each
 * bookmarksChanged signal rebuilds the items through fillList, which then reruns the current
 * search so the filter survives the rebuild. Clicking an item emits the bare word kept in the
 * item's data role rather than its displayed text.
 */
#include "ui/wordbookpanel.h"

#include "lexicon/wordbookmanager.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

// Qt::Window makes the panel a top-level window of its own even when a parent is given.
WordbookPanel::WordbookPanel(WordbookManager* wordbook, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_wordbook(wordbook)
{
    setWindowTitle(QStringLiteral("Lumo Dictionary — 生词本"));
    setFixedSize(320, 500);
    setStyleSheet(QStringLiteral("QWidget { background: #1a1a2e; color: #e8e8e8; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto* heading
        = new QLabel(QStringLiteral("<span style='font-size:16px; color:#c9a959;'>📖 生词本</span>"), this);
    heading->setTextFormat(Qt::RichText);
    layout->addWidget(heading);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("搜索单词..."));
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { background: #16213e; border: 1px solid #2a3a5e; padding: 6px; "
                       "border-radius: 4px; color: #e8e8e8; }"));
    connect(m_search, &QLineEdit::textChanged, this, &WordbookPanel::onSearch);
    layout->addWidget(m_search);

    m_list = new QListWidget(this);
    m_list->setStyleSheet(
        QStringLiteral("QListWidget { background: #16213e; border: 1px solid #2a3a5e; border-radius: 4px; }"
                       "QListWidget::item { padding: 6px; color: #e8e8e8; }"
                       "QListWidget::item:selected { background: #c9a959; color: #1a1a2e; }"));
    connect(m_list, &QListWidget::itemClicked, this, &WordbookPanel::onWordClicked);
    layout->addWidget(m_list);

    if (m_wordbook)
        connect(m_wordbook, &WordbookManager::bookmarksChanged, this, &WordbookPanel::fillList);
    fillList();
}

void WordbookPanel::fillList()
{
    m_list->clear();
    // m_wordbook is a QPointer, so a manager destroyed meanwhile leaves the list empty here.
    if (!m_wordbook)
        return;
    for (const QString& word : m_wordbook->bookmarkedWords()) {
        const WordEntry* entry = m_wordbook->listedEntry(word);
        // A bookmarked word without a listed entry is left out of the list.
        if (!entry)
            continue;
        auto* item = new QListWidgetItem(QStringLiteral("%1  —  %2").arg(entry->word, entry->definition), m_list);
        // The shown text is "word  —  definition", so the word alone is stored for wordClicked.
        item->setData(Qt::UserRole, word);
    }
    onSearch(m_search->text());
}

void WordbookPanel::onSearch(const QString& text)
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        // Matches against the whole shown text, so a hit in the definition also shows the item; an
        // empty filter shows every item.
        item->setHidden(!item->text().contains(text, Qt::CaseInsensitive));
    }
}

void WordbookPanel::onWordClicked(QListWidgetItem* item)
{
    if (item)
        emit wordClicked(item->data(Qt::UserRole).toString());
}
