/*
 * Fills a fixture with the chat and writes its picture files, all in the constructor. Messages are
 * made by add(), which also appends them to a list in order of creation; card() and media() go
 * through it and then set the app fields. All three return the message, so that the constructor
 * can attach further values to it.
 */
#pragma once

// Only for the export tests: one group chat whose messages carry hostile data in every place the
// HTML export writes (text, names, smiley values, card links, attachment names), plus ordinary
// pictures and attachments, with its files made in a folder of the test.
#include "kikfixture.h"
#include "renderins.h"

#include <QDir>
#include <QImage>

class HostileChat
{
public:
    // The folder must already exist, because the first picture is saved before any folder is made.
    explicit HostileChat(const QString &folder)
    {
        const QDir dir(folder);
        const QString preview = dir.filePath("preview.png");
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        picture.save(preview);
        const QString photo = dir.filePath("photo.jpg");
        picture.save(photo, "JPEG");
        // Another picture of the same name, from another folder.
        dir.mkpath("other");
        const QString otherPhoto = dir.filePath("other/photo.jpg");
        // Holds PNG data under a .jpg name; the format is given explicitly, so the suffix has no
        // say.
        picture.save(otherPhoto, "PNG");
        // Has no suffix, so the file's type can't be told from its name.
        const QString bare = dir.filePath("bare");
        picture.save(bare, "PNG");

        _KikUser *ann = fx.addUser("ann@x", "Ann");
        // The quote would end an attribute value and the tag would act in plain text. Each hostile
        // field uses its own alert number, so a number in the output tells where it came from.
        _KikUser *evil = fx.addUser("evil@x", "x\" onerror=\"alert(1)\" <img src=x onerror=alert(1)>");
        chat = fx.addChat(fx.addGroup("g@groups", "Team", { ann, evil }));

        add("<script>alert(2)</script> & more\nsecond line \xF0\x9F\x98\x84", evil);
        _KikMessage *smiley = add(QString("a ") + QChar(0x263A) + ' ' + QChar(0x2639), ann);
        // The body has its smileys at positions 2 and 4. The ranges 2 to 4 and 5 to 7 fit the text
        // "a :) :(", where each smiley takes two characters.
        smiley->render_ins = renderInsRecord(2, 4, ":)", "v\" onerror=\"alert(3)")
            + renderInsRecord(5, 7, ":(");
        card("Stickers", preview)->attachment.insert("extra:sticker_url", "javascript:alert(4)");
        card("Sketch", preview)
            ->attachment.insert("extra:jsonData", "{\"image\":\"file:///etc/passwd\"}");
        card("Image Search", preview)
            ->attachment.insert("extra:jsonData", "{\"url\":\"data:text/html;base64,PHNjcmlwdD4\"}");
        card("Viral Videos", preview)
            ->attachment.insert("extra:jsonData", "{\"PIC\":\"https://v.test/a.jpg\"}");
        card("Memes", preview)->attachment.insert("extra:jsonData", "{\"image\":\"/m/1.png\"}");
        card("Kik Points", QString());
        card("Other\" onclick=\"alert(5)", QString());
        media("com.kik.ext.gallery", photo, preview, QString());
        media("com.kik.ext.camera", otherPhoto, preview, QString()); // the same name: "(1)"
        media("com.kik.ext.video", bare, preview, QString())
            ->attachment.insert("string:file-name", "clip.mp4");
        media("com.kik.ext.gallery", bare, preview, QString())
            ->attachment.insert("string:file-name", "x.p\"ng");
        // This file is never created, so the message has a content path without a file, plus a
        // preview and a URL.
        media("com.kik.ext.camera", dir.filePath("missing.jpg"), preview,
            "javascript:alert(6)");
        media("com.kik.ext.camera", dir.filePath("missing.jpg"), preview,
            "http://f.test/x\"onmouseover=\"alert(7)");
        sent = add("sent by me", nullptr);
        sent->was_me = true;
    }

    // Needs chat to be set already. Uids count up from "1", so no two messages share one; the
    // constructor's last message gets "16".
    _KikMessage *add(const QString &body, _KikUser *writer)
    {
        _KikMessage *m = fx.addMessage(chat, QString::number(++m_uid), body, false, writer);
        messages.append(m);
        return m;
    }

    _KikMessage *card(const QString &sub, const QString &preview)
    {
        _KikMessage *m = add(QString(), nullptr);
        m->app_id = "com.kik.cards";
        m->sub_app_id = sub;
        m->previewPath = preview;
        return m;
    }

    // An empty fileUrl leaves the key out of the attachment instead of storing an empty value.
    _KikMessage *media(
        const QString &app, const QString &content, const QString &preview, const QString &fileUrl)
    {
        _KikMessage *m = add(QString(), nullptr);
        m->app_id = app;
        m->contentPath = content;
        m->previewPath = preview;
        if (!fileUrl.isEmpty())
            m->attachment.insert("string:file-url", fileUrl);
        return m;
    }

    // The chat, its users and the messages are all made through this fixture, so the pointers
    // below should be used only while this object lives.
    KikFixture fx;
    _KikChat *chat = nullptr;
    _KikMessage *sent = nullptr;
    KikMessageList messages;

private:
    int m_uid = 0;
};
