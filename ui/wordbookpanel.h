#pragma once
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class WordbookManager;

// The wordbook (生词本): a window listing the starred words with their
// definitions ("word  —  definition"), filtered as the user types. The list
// follows the wordbook: a star added or removed while the window exists
// shows at once, the filter text stays. GUI thread.
class WordbookPanel : public QWidget {
    Q_OBJECT
public:
    // `wordbook` may be null (an empty list); not owned.
    explicit WordbookPanel(WordbookManager* wordbook, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QLineEdit* searchBox() const { return m_search; }

public slots:
    void onSearch(const QString& text);
    void onWordClicked(QListWidgetItem* item);

signals:
    // The word of a clicked item.
    void wordClicked(const QString& word);

private:
    void fillList();

    QPointer<WordbookManager> m_wordbook;
    QListWidget* m_list = nullptr;
    QLineEdit* m_search = nullptr;
};
