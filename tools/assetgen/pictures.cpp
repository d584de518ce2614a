#include "pictures.h"

#include "glyphs.h"
#include "style.h"

#include <QHash>
#include <QRadialGradient>
#include <QRegularExpression>

#include <functional>

namespace tlk::assetgen {
namespace {

using Draw = std::function<void(QPainter&, QRectF)>;

Draw badge(QColor fill, Glyph g) {
    return [fill, g](QPainter& p, QRectF box) { drawBadge(p, box, fill, g); };
}

Draw pill(QColor fill, QString label) {
    return [fill, label](QPainter& p, QRectF box) { drawPill(p, box, fill, label); };
}

Draw medal(QColor fill, Glyph g, QString caption = {}) {
    return [fill, g, caption](QPainter& p, QRectF box) { drawMedal(p, box, fill, g, caption); };
}

void stars(QPainter& p, QRectF box) {
    struct Star {
        double x, y, r, tilt;
    };
    const double w = box.width(), h = box.height();
    for (const Star& s : {Star{0.2, 0.62, 0.30, -14}, Star{0.8, 0.62, 0.30, 14}, Star{0.5, 0.5, 0.42, 0}}) {
        p.save();
        p.translate(box.left() + s.x * w, box.top() + s.y * h);
        p.rotate(s.tilt);
        const double r = s.r * h;
        QPainterPath star = glyph::starPath(QPointF(0, 0), r, 0.5);
        p.setPen(QPen(colour::kDarkTeal, h * 0.035, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour::kAmber);
        p.drawPath(star);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 90));
        p.drawPath(glyph::starPath(QPointF(-r * 0.08, -r * 0.1), r * 0.45, 0.5));
        p.restore();
    }
}

void glow(QPainter& p, QRectF box) {
    const QPointF c = box.center();
    const double r = box.width() / 2;
    p.setPen(Qt::NoPen);
    // Soft rays, then the round glow over them.
    for (int i = 0; i < 16; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 22.5);
        QPainterPath ray;
        ray.moveTo(0, 0);
        ray.lineTo(-r * 0.09, -r * 0.98);
        ray.lineTo(r * 0.09, -r * 0.98);
        ray.closeSubpath();
        QRadialGradient fade(QPointF(0, 0), r);
        fade.setColorAt(0, QColor(255, 236, 170, 150));
        fade.setColorAt(1, QColor(252, 205, 99, 0));
        p.setBrush(fade);
        p.drawPath(ray);
        p.restore();
    }
    QRadialGradient g(c, r);
    g.setColorAt(0.0, QColor(255, 248, 214, 235));
    g.setColorAt(0.35, QColor(252, 205, 99, 170));
    g.setColorAt(1.0, QColor(252, 205, 99, 0));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// The catalogue's achievements by number: glyph and fill of one design.
const QHash<QString, std::pair<Glyph, QColor>>& achievementDesigns() {
    static const QHash<QString, std::pair<Glyph, QColor>> designs{
        {"01", {glyph::fish, colour::kSea}},
        {"02", {glyph::release, colour::kTeal}},
        {"03", {glyph::speech, colour::kGreen}},
        {"04", {glyph::scales, colour::kOrange}},
        {"05", {glyph::chest, colour::kOrange}},
        {"06", {glyph::bag, colour::kOrange}},
        {"08", {glyph::fish, QColor(0xE0, 0xA0, 0x20)}},
        {"09", {glyph::siren, colour::kSea}},
        {"12", {glyph::factory, colour::kTeal}},
        {"13", {glyph::pickaxe, colour::kIron}},
        {"15", {glyph::flask, colour::kTeal}},
        {"17", {glyph::ship, colour::kSea}},
        {"19", {glyph::swords, colour::kRed}},
        {"20", {glyph::anchor, QColor(0x1E, 0x4E, 0x8C)}},
        {"22", {glyph::clock, colour::kOrange}},
        {"23", {glyph::gear, colour::kTeal}},
        {"28", {glyph::crate, colour::kCopper}},
        {"29", {glyph::ship, colour::kGreen}},
        {"30", {glyph::coinLetter, colour::kCoin}},
        {"31", {glyph::hookedFish, colour::kRed}},
        {"32", {glyph::rings, colour::kSea}},
        {"33", {glyph::rings, QColor(0xE0, 0xA0, 0x20)}},
        {"34", {glyph::wallet, colour::kCoin}},
        {"36", {glyph::arrowUp, colour::kGreen}},
    };
    return designs;
}

struct Picture {
    Draw draw;
    bool grey = false;
};

const QHash<QString, Picture>& pictures() {
    static const QHash<QString, Picture> table = [] {
        QHash<QString, Picture> t;
        const QColor sea = colour::kSea;
        t["buttons/yes.png"] = {pill(colour::kGreen, "Yes")};
        t["buttons/no.png"] = {pill(colour::kRed, "No")};
        t["buttons/confirm.png"] = {pill(sea, "Confirm")};
        t["buttons/close.png"] = {pill(colour::kTeal, "Close")};
        t["buttons/close-x.png"] = {badge(colour::kRed, glyph::cross)};
        t["buttons/minimize.png"] = {badge(colour::kTeal, glyph::minus)};
        t["buttons/username-btn.png"] = {badge(sea, glyph::nameTag)};
        t["buttons/avatar-btn.png"] = {badge(sea, glyph::picture)};
        t["buttons/auto-release.png"] = {badge(sea, glyph::release)};
        t["buttons/volume-off-btn.png"] = {badge(sea, glyph::speakerOff)};
        t["buttons/volume-btn.png"] = {badge(sea, glyph::speakerOn)};
        t["buttons/information-i.png"] = {badge(sea, glyph::info)};

        const std::pair<const char*, Glyph> menu[] = {
            {"market", glyph::scales}, {"inventory", glyph::chest},    {"shop", glyph::bag},
            {"wallet", glyph::wallet}, {"achievements", glyph::trophy}, {"settings", glyph::gear}};
        for (const auto& [name, g] : menu) {
            t[QString("icons/%1-active.png").arg(name)] = {badge(sea, g)};
            t[QString("icons/%1-non-active.png").arg(name)] = {badge(sea, g), true};
        }
        t["icons/home-active.png"] = {badge(sea, glyph::home)};
        t["icons/home-non-active.png"] = {badge(sea, glyph::home), true};
        t["icons/ocean-active.png"] = {badge(sea, glyph::waves)};
        t["icons/ocean.png"] = {badge(sea, glyph::waves), true};
        t["icons/fish-it-active.png"] = {badge(colour::kOrange, glyph::hookedFish)};
        t["icons/fish-it-disabled.png"] = {badge(colour::kOrange, glyph::hookedFish), true};
        t["icons/news-feed.png"] = {badge(colour::kTeal, glyph::newspaper)};
        t["icons/chat.png"] = {badge(sea, glyph::speech)};
        t["icons/user-avatar.png"] = {badge(colour::kTeal, glyph::person)};
        t["icons/green-light.png"] = {badge(colour::kGreen, {})};
        t["icons/orange-light.png"] = {badge(colour::kOrange, {})};
        t["icons/red-light.png"] = {badge(colour::kRed, {})};
        t["icons/bitcoin-cash.png"] = {badge(colour::kCoin, glyph::coinLetter)};
        t["icons/users-online.png"] = {badge(sea, glyph::people)};
        t["icons/meld-header-icon.png"] = {badge(colour::kOrange, glyph::rings)};
        t["icons/al.png"] = {badge(colour::kAluminium, glyph::text("Al"))};
        t["icons/fe.png"] = {badge(colour::kIron, glyph::text("Fe"))};
        t["icons/cu.png"] = {badge(colour::kCopper, glyph::text("Cu"))};
        t["icons/ti.png"] = {badge(colour::kTitanium, glyph::text("Ti"))};
        t["images/game/change-profession-disabled.png"] = {badge(colour::kTeal, glyph::lock), true};
        t["images/game/change-profession-to-fisherman.png"] = {badge(sea, glyph::fish)};
        t["images/game/change-profession-to-pirate.png"] = {badge(colour::kRed, glyph::swords)};
        t["achievement/stars.png"] = {stars};
        t["achievement/star-illumination-background.png"] = {glow};
        t["achievement/game-stock-delivered.png"] = {medal(sea, glyph::crate)};
        t["achievement/won-a-lottery.png"] = {medal(colour::kRed, glyph::ticket)};
        return t;
    }();
    return table;
}

}  // namespace

std::optional<QImage> drawPicture(const QString& path, QSize size) {
    Picture picture;
    if (auto it = pictures().find(path); it != pictures().end()) {
        picture = *it;
    } else {
        // Achievement badges: "achievement/NN-name.png" and its "-na" form.
        static const QRegularExpression badgeName("^achievement/(\\d\\d)-[a-z0-9-]+?(-na)?\\.png$");
        const QRegularExpressionMatch m = badgeName.match(path);
        if (!m.hasMatch()) return std::nullopt;
        auto design = achievementDesigns().find(m.captured(1));
        if (design == achievementDesigns().end()) return std::nullopt;
        picture = {medal(design->second, design->first, m.captured(1)), m.hasCaptured(2)};
    }
    QImage image = blank(size.width(), size.height());
    QPainter p(&image);
    prepare(p);
    picture.draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    p.end();
    return picture.grey ? greyed(image) : image;
}

}  // namespace tlk::assetgen
