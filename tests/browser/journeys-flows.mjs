// Journeys through the framed views, the error page, attachments, rights, subscriptions and the
// phone layout, each walked step by step at both widths as a person would, with a screenshot
// of every step (journey-<name>-<step>-<width>.png). run.mjs calls flowJourneys once.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// Counts the passed journeys; a failed one adds its reason to `failures`.
export async function flowJourneys({ contexts, base, forum, outDir, widths, ids, failures }) {
    let passed = 0;
    for (const width of widths) {
        for (const [name, role, journey] of [
            ["three-frames", "anonymous", threeFrames],
            ["two-frames", "anonymous", twoFrames],
            ["error-headline", "admin", errorHeadline],
            ["attach-right", "member", attachRight],
            ["download-name", "admin", downloadName],
            ["rights-grant", "admin", rightsGrant],
            ["subscriptions", "admin", subscriptions],
            ["phone-targets", "anonymous", phoneTargets],
            ["new-forum-links", "installer", newForumLinks],
        ]) {
            const tab = await contexts[role].newPage();
            await tab.setViewportSize({ width: width.width, height: width.height });
            let n = 0;
            const shot = async (step) => {
                const file = `journey-${name}-${String(++n).padStart(2, "0")}-${step}-${width.name}.png`;
                await tab.screenshot({ path: path.join(outDir, file), fullPage: true });
            };
            const problems = [];
            const expect = (ok, what) => {
                if (!ok) problems.push(what);
            };
            try {
                await journey({ tab, base, forum, ids, width, shot, expect, contexts });
            } catch (e) {
                problems.push(`stopped: ${e.message || e}`);
            }
            await tab.close();
            if (problems.length) failures.push(`journey ${name} ${width.width}px\n    ${problems.join("\n    ")}`);
            else ++passed;
        }
    }
    return passed;
}

const frameNamed = (tab, name) => tab.frames().find((f) => f.name() === name);

async function waitForFrameUrl(tab, name, part) {
    for (let i = 0; i < 50; ++i) {
        const f = frameNamed(tab, name);
        if (f && f.url().includes(part)) return f;
        await tab.waitForTimeout(100);
    }
    return frameNamed(tab, name);
}

// The three-frame view: the tree opens a folder in the list frame, the list opens a message in
// the message frame, and the list frame keeps the view for the next folder.
async function threeFrames({ tab, forum, shot, expect }) {
    await tab.goto(forum + "keldrix.asp?Action=1220");
    await tab.waitForTimeout(300);
    await shot("view");
    const left = frameNamed(tab, "kdxleft");
    await left.click("a:text-is('General')");
    const list = await waitForFrameUrl(tab, "kdxtopright", "ForumView=3");
    expect(list && (await list.locator("h1").innerText()).includes("General"), "the tree did not open General in the list frame");
    await shot("folder-in-list-frame");
    await list.click("a:text('Welcome to the forum')");
    const message = await waitForFrameUrl(tab, "kdxbottomright", "Action=3250");
    expect(message && message.url().includes("Action=3250"), "the message did not open in the message frame");
    await message.waitForLoadState();
    expect((await message.locator("h1").innerText()).includes("Welcome"), "the message frame shows no message");
    expect(frameNamed(tab, "kdxtopright").url().includes("ForumView=3"), "the list frame lost the view");
    await shot("message-in-message-frame");
    // The folder link of the message page opens its folder in the list frame again.
    await message.click("nav.kdxpath a:text('General')");
    await tab.waitForTimeout(300);
    expect(frameNamed(tab, "kdxbottomright").url().includes("Action=3250"), "the message frame was replaced");
    await shot("back-to-the-folder");
    // A toggle of the tree keeps the frames.
    const toggle = left.locator("a.kdxtoggle").first();
    if (await toggle.count()) {
        await Promise.all([left.waitForNavigation(), toggle.click()]);
        expect(left.url().includes("ForumView=3"), "the tree's toggle lost the view");
        await left.click("a:text-is('Help')");
        await waitForFrameUrl(tab, "kdxtopright", "fid=");
        expect((await frameNamed(tab, "kdxtopright").locator("h1").innerText()).includes("Help"), "after a toggle the tree opened no folder in the list frame");
        await shot("tree-after-toggle");
    }
}

// The two-frame view: a message opens in the right frame, beside the tree.
async function twoFrames({ tab, forum, shot, expect }) {
    await tab.goto(forum + "keldrix.asp?Action=1210");
    await tab.waitForTimeout(300);
    await shot("view");
    await frameNamed(tab, "kdxleft").click("a:text-is('General')");
    const right = await waitForFrameUrl(tab, "kdxtopright", "ForumView=2");
    expect(right && right.url().includes("ForumView=2"), "the tree did not open General in the right frame");
    await shot("folder");
    await right.click("a:text('Welcome to the forum')");
    const message = await waitForFrameUrl(tab, "kdxtopright", "Action=3250");
    expect(message && message.url().includes("ForumView=2"), "the message did not open in the right frame with the view");
    expect(frameNamed(tab, "kdxleft").url().includes("Action=2503"), "the tree frame was replaced");
    await shot("message");
}

// The error page names the failure in a sentence; the database's text follows as the details.
async function errorHeadline({ tab, forum, shot, expect }) {
    await tab.goto(forum + "kdxadmin.asp?Action=3510&iAction=3500");
    await tab.fill("main [name=GroupName]", "KELDRIX Users");
    await shot("group-form");
    await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxprimary")]);
    const headline = await tab.locator("h1").innerText();
    expect(headline === "A group with this name already exists. Choose another name.", `headline "${headline}"`);
    expect((await tab.locator(".kdxerrnum").innerText()).includes("-2147217873"), "the details lost the database's error");
    await shot("error-page");
}

// A member without the attach right is not offered the file; a post that asks for one anyway
// is told so.
async function attachRight({ tab, forum, ids, shot, expect, width }) {
    await tab.goto(forum + `keldrix.asp?Action=3010&fid=${ids.general}&iAction=2506`);
    expect((await tab.locator("text=Attach a file next").count()) === 0, "the member is offered to attach a file");
    await shot("form-without-attach");
    await tab.fill("main [name=MessageSubject]", `Asked for a file ${width.name}`);
    await tab.fill("main [name=MessageBody]", "With a file, I hoped.");
    // A form kept from before the right was withdrawn still asks for the file.
    await tab.evaluate(() => {
        const box = document.createElement("input");
        Object.assign(box, { type: "hidden", name: "MessageAttachFile", value: "1" });
        document.querySelector("main form").appendChild(box);
    });
    await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxprimary")]);
    const headline = await tab.locator("h1").innerText();
    expect(headline === "Your message has been posted without the file.", `headline "${headline}"`);
    await shot("told-without-file");
}

// A file keeps its name: the message page shows it with its size, and the download carries it.
async function downloadName({ tab, forum, ids, shot, expect, width, contexts }) {
    await tab.goto(forum + `keldrix.asp?Action=3010&fid=${ids.general}&iAction=2506`);
    await tab.fill("main [name=MessageSubject]", `Minutes ${width.name}`);
    await tab.fill("main [name=MessageBody]", "The minutes are attached.");
    await tab.check("main [name=MessageAttachFile]");
    await shot("form-with-attach");
    await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxprimary")]);
    const name = `Protokoll März ${width.name}.txt`;
    await tab.setInputFiles("main input[type=file]", { name, mimeType: "text/plain", buffer: Buffer.from("Minutes of the meeting\n".repeat(100)) });
    await shot("attach-form");
    await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxprimary")]);
    await tab.goto(forum + `keldrix.asp?Action=2506&fid=${ids.general}&MVT=1`);
    await tab.click(`a:text('Minutes ${width.name}')`);
    const link = tab.locator(".kdxattachment a");
    expect((await link.innerText()) === name, `the link reads "${await link.innerText()}"`);
    expect((await tab.locator(".kdxattachment .kdxsize").innerText()) === "2.2 KB", "the size is not shown");
    await shot("message-with-file");
    const href = await link.getAttribute("href");
    const answer = await contexts.admin.request.get(new URL(href, tab.url()).href);
    const headers = answer.headers();
    expect(headers["content-disposition"]?.includes(`filename*=UTF-8''${encodeURIComponent(name)}`), `Content-Disposition ${headers["content-disposition"]}`);
    expect(headers["content-type"] === "text/plain", `Content-Type ${headers["content-type"]}`);
    expect(headers["x-content-type-options"] === "nosniff", "no nosniff");
}

// Several rights for several groups in one post; the list shows them by name with yes/no.
async function rightsGrant({ tab, forum, ids, shot, expect }) {
    // Sorted by code, the rows of Attach File (64) and Moderate (128) stand on the first page.
    const list = forum + `kdxadmin.asp?Action=5000&fid=${ids.help}&sb=Permission&so=0`;
    const granted = () => tab.locator("tbody tr", { hasText: /Attach File|Moderate/ }).count();
    await tab.goto(list);
    const before = await granted();
    await shot("rights-before");
    await tab.click("a:text('Grant rights')");
    await tab.check("label:has-text('KELDRIX Users') input");
    await tab.check("label:has-text('KELDRIX Administrators') input");
    await tab.check("label:text-is('Attach File') input");
    await tab.check("label:text-is('Moderate') input");
    await shot("grant-form");
    await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxprimary")]);
    await shot("rights-after-grant");
    await tab.goto(list);
    expect((await granted()) === before + 4, `not four rows added: ${before} before, ${await granted()} after`);
    const text = await tab.locator("main").innerText();
    expect(text.includes("Attach File") && !/\(\d+\)/.test(text), "rights not shown by name alone");
    expect(/\bno\b/.test(text) && !text.includes("False"), "external group not shown as yes/no");
    await shot("rights-by-code");
    // Every member a moderator would offer the administration to all: the grant is taken back.
    await tab.check('main input[value="KELDRIX Users@KDXIS@128@KDXIS@"]');
    await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxdanger")]);
    await tab.goto(list);
    expect((await granted()) === before + 3, `the revoked right is still listed: ${await granted()}`);
}

// The subscriptions of a folder: reached from its administration page, named, and another
// folder chosen by name.
async function subscriptions({ tab, forum, ids, shot, expect }) {
    await tab.goto(forum + `kdxadmin.asp?Action=2505&fid=${ids.general}`);
    await shot("folder-administration");
    await Promise.all([tab.waitForNavigation(), tab.click("a:text('Its e-mail subscriptions')")]);
    expect((await tab.locator("h1").innerText()) === "E-mail subscriptions of General", "the heading does not name General");
    expect((await tab.locator("tbody tr").count()) >= 1, "the subscription of mia is not listed");
    await shot("subscriptions-of-general");
    await tab.selectOption("main select[name=fid]", { label: "Help" });
    await Promise.all([tab.waitForNavigation(), tab.click("main button:text('Show')")]);
    expect((await tab.locator("h1").innerText()) === "E-mail subscriptions of Help", "the chosen folder is not shown");
    await shot("subscriptions-of-help");
}

// On a phone every link and toggle is at least 24 px high, the clip is the stylesheet's, the
// root offers no "Up", and axe finds nothing moderate on the main pages.
async function phoneTargets({ tab, forum, ids, shot, expect, width }) {
    const pages = [
        ["home", "keldrix.asp"],
        ["folder", `keldrix.asp?Action=2506&fid=${ids.general}&MVT=2`],
        ["message", `keldrix.asp?Action=3250&fid=${ids.general}&mid=${ids.welcome}`],
        ["outline", "keldrix.asp?Action=2502&FVT=2"],
    ];
    for (const [name, url] of pages) {
        await tab.goto(forum + url);
        if (width.width <= 390) {
            const small = await tab.evaluate(() =>
                [...document.querySelectorAll("a, .kdxtoggle, input[type=checkbox], input[type=radio]")]
                    .filter((e) => e.offsetParent !== null)
                    .filter((e) => e.getBoundingClientRect().height < 24)
                    .map((e) => `${e.tagName} "${(e.innerText || e.name || "").trim().slice(0, 20)}" ${e.getBoundingClientRect().height}px`));
            expect(small.length === 0, `${name}: small targets ${small.slice(0, 4).join(", ")}`);
        }
        expect(!(await tab.locator("body").innerText()).includes("\u{1F4CE}"), `${name}: the clip is an emoji`);
        if (name === "home") expect(!(await tab.locator("a:text-is('Up')").isVisible()), "the root offers Up");
        await tab.evaluate(axeSource);
        const moderate = await tab.evaluate(async () => {
            const r = await window.axe.run(document, { resultTypes: ["violations"] });
            return r.violations.filter((v) => v.impact === "moderate").map((v) => v.id);
        });
        expect(moderate.length === 0, `${name}: axe moderate ${moderate.join(", ")}`);
        await shot(name);
    }
}

// The links of the new-forum pages stay inside the screen, the forum list's and the answer's
// after a creation.
async function newForumLinks({ tab, base, shot, expect, width }) {
    const outside = () =>
        tab.evaluate(() =>
            [...document.querySelectorAll("main a")]
                .filter((a) => a.getBoundingClientRect().right > window.innerWidth + 1)
                .map((a) => a.innerText.trim().slice(0, 30)));
    await tab.goto(base + "/kdx/kdnewfrm.asp");
    let out = await outside();
    expect(out.length === 0, `forum list: links outside the screen: ${out.join(", ")}`);
    await shot("forum-list");
    await tab.goto(base + "/kdx/kdnewfrm.asp?Action=1010");
    const name = `journey${width.name}`;
    await tab.fill("main [name=forumname]", name);
    await tab.fill("main [name=forumwebalias]", name);
    await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxprimary")]);
    out = await outside();
    expect(out.length === 0, `creation answer: links outside the screen: ${out.join(", ")}`);
    await shot("forum-created");
}
