// The update page in the real engine: language, versions, the three page functions, the look.
#include "support/scratch_dir.h"
#include "update/support/page_harness.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using namespace nimbrel::test;
using nlohmann::json;

namespace {

// Shows the page in a window of 460 by 250 and reads its state through small scripts. A test opens
// the page first, since texts(), bar(), style() and picture() all work on the page that is loaded.
// Opening it again starts from a fresh page, which is how the tables keep their cases apart.
class UpdatePage : public ::testing::Test {
protected:
    PageHarness h{std::filesystem::path(NIMBREL_SOURCE_DIR) / "giao-dien/cap-nhat.html", 460, 250};

    // The page as the program opens it: both versions injected before the page's script.
    void open_with_versions(const std::string& language = "en-US", bool dark = false) {
        h.open({.language = language,
                .dark = dark,
                .init_script = "window.__CN = { hien: '0.1.26', moi: '0.2.0' };"});
    }

    // Bare names such as td and ban are elements: browsers expose an element's id as a global.
    // width is the inline style, so it is empty until the page's script sets one, whatever width
    // the style sheet gives.
    json texts() {
        return h.eval(R"({td: td.textContent, ban: ban.textContent, buoc: buoc.textContent,
                         pt: pt.textContent, nho: nho.textContent, day: day.className,
                         width: day.style.width, hop: hop.className})");
    }

    // The progress bar as assistive technologies read it: the one element of that role (the
    // fill's track), its range, its value (null while there is none) and the element that
    // names it.
    json bar() {
        // Attribute values come back as strings, "42" and not 42, and a missing attribute as null.
        // With no progress bar, or no element that names it, the script throws instead of
        // returning an object.
        return h.eval(R"((() => { const bars = document.querySelectorAll('[role=progressbar]');
            const b = bars[0], a = n => b.getAttribute(n);
            return {count: bars.length, track: b === day.parentNode, min: a('aria-valuemin'),
                    max: a('aria-valuemax'), now: a('aria-valuenow'),
                    name: document.getElementById(a('aria-labelledby')).textContent}; })())");
    }

    // The computed value of the first match, so colours read as rgb(...) and lengths as px. Both
    // arguments are pasted into single-quoted script strings and must not contain a single quote.
    json style(const std::string& selector, const std::string& property) {
        return h.eval("getComputedStyle(document.querySelector('" + selector +
                      "')).getPropertyValue('" + property + "')");
    }

    // Saves a picture of the page when NIMBREL_SCREENSHOTS names a folder, with the width
    // changes already at their end.
    void picture(const std::string& name) {
        if (const char* folder = std::getenv("NIMBREL_SCREENSHOTS")) {
            // Only transitions are finished: a width change would otherwise be caught half way.
            // The sliding of the indeterminate bar is a CSSAnimation and is left as it is.
            h.run("document.getAnimations().filter(a => a instanceof CSSTransition)"
                  ".forEach(a => a.finish())");
            h.snapshot(std::filesystem::path(folder) / (name + ".png"));
        }
    }
};

} // namespace

TEST_F(UpdatePage, speaks_the_system_language_or_english) {
    // td is the title; tai and cai are the step label while downloading and installing; nho and
    // loi are the note below before and after a failure. The region does not have to match: es-MX
    // gets the Spanish texts and zh-TW the simplified Chinese ones. fr-FR and de-DE stand for
    // languages without texts of their own, which get English.
    struct Case {
        const char* language;
        const char* td;
        const char* tai;
        const char* nho;
        const char* cai;
        const char* loi;
    } cases[] = {
        {"vi-VN", "Đang cập nhật Nimbrel", "Đang tải bản mới", "Ứng dụng sẽ tự khởi động lại!",
         "Đang cài đặt", "Chưa cập nhật được, sẽ thử lại lần mở sau."},
        {"pt-BR", "Atualizando o Nimbrel", "Baixando a nova versão",
         "O aplicativo vai reiniciar sozinho!", "Instalando",
         "Não foi possível atualizar. Tentaremos de novo na próxima abertura."},
        {"zh-TW", "正在更新 Nimbrel", "正在下载新版本", "应用将自动重新启动！", "正在安装",
         "暂时无法更新，下次打开时会重试。"},
        {"th-TH", "กำลังอัปเดต Nimbrel", "กำลังดาวน์โหลดเวอร์ชันใหม่", "แอปจะเริ่มใหม่เองโดยอัตโนมัติ!",
         "กำลังติดตั้ง", "ยังอัปเดตไม่ได้ จะลองใหม่เมื่อเปิดแอปครั้งถัดไป"},
        {"id-ID", "Memperbarui Nimbrel", "Mengunduh versi baru",
         "Aplikasi akan memulai ulang sendiri!", "Memasang",
         "Belum bisa diperbarui. Akan dicoba lagi saat aplikasi dibuka berikutnya."},
        {"ru-RU", "Обновление Nimbrel", "Загрузка новой версии", "Приложение перезапустится само!",
         "Установка", "Не удалось обновить. Попробуем снова при следующем запуске."},
        {"es-MX", "Actualizando Nimbrel", "Descargando la nueva versión",
         "¡La aplicación se reiniciará sola!", "Instalando",
         "No se pudo actualizar. Se intentará de nuevo la próxima vez."},
        {"fr-FR", "Updating Nimbrel", "Downloading the new version",
         "The app will restart by itself!", "Installing",
         "Could not update. It will try again next time you open the app."},
        {"de-DE", "Updating Nimbrel", "Downloading the new version",
         "The app will restart by itself!", "Installing",
         "Could not update. It will try again next time you open the app."},
    };
    for (const auto& c : cases) {
        open_with_versions(c.language);
        // Makes sure that the engine really took the language; otherwise a wrong text could be the
        // harness's doing and not the page's.
        EXPECT_EQ(h.eval("navigator.language"), c.language);
        auto t = texts();
        EXPECT_EQ(t["td"], c.td) << c.language;
        EXPECT_EQ(t["buoc"], c.tai) << c.language;
        EXPECT_EQ(t["nho"], c.nho) << c.language;
        EXPECT_EQ(t["pt"], "") << c.language;
        EXPECT_EQ(t["day"], "day mo") << c.language;
        // The guard turns a missing function into a call that does nothing, so the expectation
        // after it fails with the language in its message.
        h.run("window.cnBuoc && window.cnBuoc('cai')");
        EXPECT_EQ(texts()["buoc"], c.cai) << c.language;
        h.run("window.cnLoi && window.cnLoi()");
        EXPECT_EQ(texts()["nho"], c.loi) << c.language;
    }
}

TEST_F(UpdatePage, shows_the_versions_it_was_given) {
    // The arrow needs both versions. With only the new one that one stands alone, and without a
    // new one, missing or empty, the line stays empty even if the running version is known.
    // nullopt opens the page with no injected object at all.
    struct Case {
        std::optional<std::string> init;
        const char* ban;
    } cases[] = {
        {"window.__CN = { hien: '0.1.26', moi: '0.2.0-beta.1' };", "0.1.26 → 0.2.0-beta.1"},
        {"window.__CN = { moi: '0.2.0' };", "0.2.0"},
        {"window.__CN = { hien: '0.1.26', moi: '' };", ""},
        {"window.__CN = { hien: '0.1.26' };", ""},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        h.open({.language = "vi-VN", .dark = false, .init_script = c.init});
        auto t = texts();
        EXPECT_EQ(t["ban"], c.ban) << c.init.value_or("none");
        // Everything else works without the object too.
        EXPECT_EQ(t["td"], "Đang cập nhật Nimbrel");
        // Sizes are shown in units of 1048576 bytes with one decimal, so exactly that many bytes
        // read as "1.0 MB".
        h.run("window.cnTienDo && window.cnTienDo(10, 1048576)");
        EXPECT_EQ(texts()["pt"], "10% · 1.0 MB");
    }
}

// One page goes through a whole update, and the calls build on each other: what a step leaves of
// label, width and value is the start of the next.
TEST_F(UpdatePage, follows_progress_steps_and_failure) {
    open_with_versions("vi-VN");
    picture("light-start");
    // Indeterminate at first: a range, no value; named by the page's title.
    EXPECT_EQ(bar(), json::parse(R"({"count": 1, "track": true, "min": "0", "max": "100",
                                     "now": null, "name": "Đang cập nhật Nimbrel"})"));

    // A negative percentage means that the total is unknown. Only the size is shown, 3145728 /
    // 1048576 = 3.0, and the bar stays indeterminate: class "mo", no inline width, no value.
    h.run("window.cnTienDo && window.cnTienDo(-1, 3145728)");
    auto t = texts();
    EXPECT_EQ(t["pt"], "3.0 MB");
    EXPECT_EQ(t["day"], "day mo");
    EXPECT_EQ(t["width"], "");
    EXPECT_EQ(bar()["now"], nullptr);

    // Zero is a real percentage, unlike -1: it ends the indeterminate state and sets width and
    // value to 0.
    h.run("window.cnTienDo && window.cnTienDo(0, 0)");
    t = texts();
    EXPECT_EQ(t["pt"], "0% · 0.0 MB");
    EXPECT_EQ(t["day"], "day");
    EXPECT_EQ(t["width"], "0%");
    EXPECT_EQ(bar()["now"], "0");

    h.run("window.cnTienDo && window.cnTienDo(42, 13212057)");
    t = texts();
    // 13212057 / 1048576 is just under 12.6 and is rounded to it.
    EXPECT_EQ(t["pt"], "42% · 12.6 MB");
    EXPECT_EQ(t["width"], "42%");
    EXPECT_EQ(t["buoc"], "Đang tải bản mới");
    EXPECT_EQ(bar()["now"], "42");
    picture("light-progress");

    // Installing has no percentage of its own: the figures are cleared and the bar is filled,
    // whatever the download had reached.
    h.run("window.cnBuoc && window.cnBuoc('cai')");
    t = texts();
    EXPECT_EQ(t["buoc"], "Đang cài đặt");
    EXPECT_EQ(t["pt"], "");
    EXPECT_EQ(t["day"], "day");
    EXPECT_EQ(t["width"], "100%");
    EXPECT_EQ(bar()["now"], "100");
    picture("light-install");

    h.run("window.cnBuoc && window.cnBuoc('mo_lai')");
    EXPECT_EQ(texts()["buoc"], "Xong, đang khởi động lại");
    // An unknown step name empties the label rather than showing the name or keeping the old text;
    // the bar stays full.
    h.run("window.cnBuoc && window.cnBuoc('khong-co')");
    t = texts();
    EXPECT_EQ(t["buoc"], "");
    EXPECT_EQ(t["width"], "100%");

    // Brings the bar back from 100 to 60, so that the full bar expected after cnLoi() must come
    // from the failure itself.
    h.run("window.cnTienDo && window.cnTienDo(60, 0)");
    EXPECT_EQ(bar()["now"], "60");
    h.run("window.cnLoi && window.cnLoi()");
    t = texts();
    EXPECT_EQ(t["hop"], "hop loi");
    EXPECT_EQ(t["day"], "day");
    EXPECT_EQ(t["width"], "100%");
    EXPECT_EQ(t["buoc"], "");
    EXPECT_EQ(t["pt"], "");
    EXPECT_EQ(t["nho"], "Chưa cập nhật được, sẽ thử lại lần mở sau.");
    EXPECT_EQ(bar()["now"], "100");
    // Orange instead of the usual green. Only the width has a transition, so the colour can be
    // read at once.
    EXPECT_EQ(style("#day", "background-color"), "rgb(217, 130, 43)");
    EXPECT_EQ(style("#nho", "opacity"), "0.9");
    picture("light-error");

    // Nothing locks the page after a failure.
    h.run("window.cnTienDo && window.cnTienDo(5, 0)");
    EXPECT_EQ(texts()["pt"], "5% · 0.0 MB");
    EXPECT_EQ(bar()["now"], "5");
}

TEST_F(UpdatePage, offers_only_the_three_functions_and_reads_no_other_injection) {
    open_with_versions();
    // The globals that a blank page lacks: the injected object and the three functions.
    auto globals = h.eval(R"((() => { const f = document.createElement('iframe');
        document.body.appendChild(f); const blank = new Set(Object.keys(f.contentWindow));
        f.remove(); return [typeof cnTienDo, typeof cnBuoc, typeof cnLoi,
                            Object.keys(window).filter(k => !blank.has(k)).sort()]; })())");
    // The list is the page's whole script interface; another global declared by the page would
    // show up here. The iframe serves as the blank page and is removed before the window's keys
    // are read, because an attached frame adds an index key of its own. Element ids are not own
    // keys of the window, so they do not appear.
    EXPECT_EQ(
        globals,
        json::parse(
            R"(["function", "function", "function", ["__CN", "cnBuoc", "cnLoi", "cnTienDo"]])"));
    // The lang attribute stays "vi" although this page was opened in en-US and shows English
    // texts.
    EXPECT_EQ(h.eval("[document.title, document.documentElement.lang, document.characterSet]"),
              json::parse(R"(["Nimbrel", "vi", "UTF-8"])"));
}

// Colours are checked in both schemes, sizes and positions once in the light one. Expected values
// are computed ones, so a change in the page's style sheet has to be repeated here.
TEST_F(UpdatePage, looks_as_designed_in_light_and_dark) {
    struct Scheme {
        bool dark;
        const char* background;
        const char* text;
        const char* track;
    } schemes[] = {
        {false, "rgb(245, 246, 251)", "rgb(43, 45, 51)", "rgb(226, 228, 236)"},
        {true, "rgb(28, 29, 34)", "rgb(232, 233, 238)", "rgb(51, 53, 61)"},
    };
    for (const auto& s : schemes) {
        open_with_versions("vi-VN", s.dark);
        EXPECT_EQ(style("body", "background-color"), s.background) << s.dark;
        EXPECT_EQ(style("body", "color"), s.text) << s.dark;
        EXPECT_EQ(style(".ray", "background-color"), s.track) << s.dark;
        // The fill has the same green in both schemes; only background, text and track differ.
        EXPECT_EQ(style("#day", "background-color"), "rgb(26, 190, 23)") << s.dark;
        // The suffix keeps this picture from overwriting "light-start" of the progress test, which
        // goes to the same folder.
        picture(s.dark ? "dark-start" : "light-start-2");
        // The light counterparts of these pictures are taken in the progress test.
        if (s.dark) {
            h.run("window.cnTienDo(73, 52428800)");
            picture("dark-progress");
            h.run("window.cnLoi()");
            EXPECT_EQ(style("#day", "background-color"), "rgb(217, 130, 43)");
            picture("dark-error");
        }
    }

    // A fresh page is needed: the loop ends on a dark one after cnLoi(), where the note's opacity
    // is 0.9 and not the 0.6 expected below.
    open_with_versions("vi-VN");
    struct Rule {
        const char* selector;
        const char* property;
        const char* value;
    } rules[] = {
        {"body", "font-family", "-apple-system, \"Segoe UI\", Roboto, Arial, sans-serif"},
        {"body", "-webkit-user-select", "none"},
        {"body", "cursor", "default"},
        {"body", "display", "flex"},
        {"body", "align-items", "center"},
        {"body", "justify-content", "center"},
        {"#hop", "width", "360px"},
        {"#hop", "text-align", "center"},
        {".logo", "width", "48px"},
        {".logo", "height", "48px"},
        {".logo", "margin-bottom", "12px"},
        {"#td", "font-size", "17px"},
        {"#td", "font-weight", "600"},
        {"#td", "margin-bottom", "4px"},
        {"#ban", "font-size", "13px"},
        {"#ban", "opacity", "0.65"},
        {"#ban", "margin-bottom", "18px"},
        {"#ban", "font-variant-numeric", "tabular-nums"},
        {".ray", "height", "6px"},
        {".ray", "border-top-left-radius", "3px"},
        {".ray", "overflow", "hidden"},
        {"#day", "height", "6px"},
        {"#day", "border-top-left-radius", "3px"},
        {".duoi", "font-size", "12.5px"},
        {".duoi", "margin-top", "9px"},
        {".duoi", "font-variant-numeric", "tabular-nums"},
        {"#buoc", "opacity", "0.85"},
        {"#buoc", "text-align", "left"},
        {"#pt", "opacity", "0.6"},
        {"#pt", "text-align", "right"},
        {"#nho", "font-size", "12.5px"},
        {"#nho", "opacity", "0.6"},
        {"#nho", "margin-top", "16px"},
    };
    for (const auto& r : rules) {
        EXPECT_EQ(style(r.selector, r.property), r.value) << r.selector << " " << r.property;
    }
    // The logo stands centred over the title; the box is centred in the window.
    auto boxes = h.eval(R"((() => { const b = e => e.getBoundingClientRect();
        const l = b(document.querySelector('.logo')), t = b(td), x = b(hop);
        return [Math.round(l.left + l.width / 2), Math.round(t.top - l.bottom),
                Math.round(x.left), Math.round(innerWidth - x.right),
                Math.round(x.top - (innerHeight - x.bottom))]; })())");
    // The window is 460 wide, so its middle is 230, and the box of 360 leaves (460 - 360) / 2 = 50
    // on either side. The 12 between logo and title is the logo's bottom margin.
    EXPECT_EQ(boxes[0], 230);
    EXPECT_EQ(boxes[1], 12);
    EXPECT_EQ(boxes[2], 50);
    EXPECT_EQ(boxes[3], 50);
    // Space above the box minus space below it. One pixel is allowed, since the height depends on
    // the text and may not divide evenly.
    EXPECT_LE(std::abs(boxes[4].get<int>()), 1);

    // The logo is the application icon's mark: its shapes as icons/icon.svg draws them.
    const std::string icon =
        nimbrel::test::read_file(std::filesystem::path(NIMBREL_SOURCE_DIR) / "icons/icon.svg");
    auto shapes = h.eval(R"((() => { const l = document.querySelector('.logo');
        return [l.getAttribute('viewBox'), l.querySelector('rect').outerHTML,
                l.querySelector('path').getAttribute('d')]; })())");
    // Compared as text, so the page must write viewBox and path data exactly as the icon file
    // does, spacing included.
    EXPECT_NE(icon.find(R"(viewBox=")" + shapes[0].get<std::string>() + "\""), std::string::npos);
    EXPECT_NE(icon.find(R"(d=")" + shapes[2].get<std::string>() + "\""), std::string::npos);
    // The rectangle is checked by its corner radius alone, and not against the icon file.
    EXPECT_NE(shapes[1].get<std::string>().find(R"(rx="68")"), std::string::npos);
}

TEST_F(UpdatePage, slides_eight_times_then_stands_still_and_animates_determinate_widths) {
    open_with_versions();
    auto timing = h.eval(R"((() => { const a = day.getAnimations()[0];
        const t = a.effect.getComputedTiming();
        return [t.iterations, t.duration, t.direction, t.easing, t.endTime,
                getComputedStyle(day).width]; })())");
    // 8 runs of 1400 ms end at 11200 ms. The segment is 126px wide, 35 % of the 360px track. The
    // easing is "linear" because a CSS timing function applies between keyframes and not to the
    // whole effect; the next line checks it on the element.
    EXPECT_EQ(timing, json::parse(R"([8, 1400, "alternate", "linear", 11200, "126px"])"));
    EXPECT_EQ(style("#day", "animation-timing-function"), "ease-in-out");
    // The segment goes from the left edge to 65 % of the track.
    auto path = h.eval(R"((() => { const a = day.getAnimations()[0]; a.pause();
        a.currentTime = 0; const start = getComputedStyle(day).marginLeft;
        a.currentTime = 1400; const end = getComputedStyle(day).marginLeft;
        a.currentTime = 2800; const back = getComputedStyle(day).marginLeft;
        a.finish(); return [start, end, back, a.playState, getComputedStyle(day).marginLeft,
                            day.getAnimations().length]; })())");
    // 65 % of 360px is 234px, and with the segment's 126px that reaches the right edge exactly.
    // The direction alternates, so 2800 ms is back at the left. After finish() the margin is the
    // style sheet's own again and the animation is no longer listed, so the bar stands still.
    EXPECT_EQ(path, json::parse(R"(["0px", "234px", "0px", "finished", "0px", 0])"));

    // A known percentage makes the bar determinate, and only its width changes are animated from
    // then on.
    h.run("window.cnTienDo(50, 0)");
    EXPECT_EQ(style("#day", "transition-property"), "width");
    EXPECT_EQ(style("#day", "transition-duration"), "0.25s");
    EXPECT_EQ(style("#day", "transition-timing-function"), "ease");
    // The filter leaves out the width transition, which this very call may have started.
    EXPECT_EQ(h.eval("day.getAnimations().filter(a => a instanceof CSSAnimation).length"), 0);
}
