// The browser suite: every page the default look ships, in Debian's chromium driven by
// playwright-core, against a real host serving a forum filled with the demo content. Each page
// is visited as Anonymous, a member and the administrator (as far as each may see it), at
// 1280x900 and 390x844, and fails on a raw "[token]", a console error, a failed request,
// sideways scrolling at 390 px, or a critical or serious axe-core violation. A screenshot of
// each visit is saved for a person to look through.
//
//   node tests/browser/run.mjs --host build/bin/keldrix-host --out build/browser
//
// The chromium used is $KDX_CHROMIUM, else the first of chromium, chromium-browser on PATH.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";
import { flowJourneys } from "./journeys-flows.mjs";
import { journeysForms } from "./journeys-forms.mjs";

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const hostBinary = path.resolve(option("--host", path.join(root, "build/bin/keldrix-host")));
const outDir = path.resolve(option("--out", path.join(root, "build/browser")));
const only = option("--only", "");  // a substring of page names, to run a few

function findChromium() {
    if (process.env.KDX_CHROMIUM) return process.env.KDX_CHROMIUM;
    for (const name of ["chromium", "chromium-browser"]) {
        for (const dir of (process.env.PATH || "").split(":")) {
            const candidate = path.join(dir, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {}
        }
    }
    throw new Error("no chromium found: install Debian's chromium or set KDX_CHROMIUM");
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
        server.on("error", reject);
    });
}

function run(command, args) {
    const r = spawnSync(command, args, { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`${command} ${args.join(" ")} failed:\n${r.stdout}${r.stderr}`);
    return r.stdout;
}

async function waitForPort(port, child) {
    for (let i = 0; i < 100; ++i) {
        if (child.exitCode !== null) throw new Error("the host stopped at start");
        const open = await new Promise((resolve) => {
            const socket = net.connect(port, "127.0.0.1", () => {
                socket.end();
                resolve(true);
            });
            socket.on("error", () => resolve(false));
        });
        if (open) return;
        await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error("the host did not listen");
}

// ---- the installation under test ----

const state = fs.mkdtempSync(path.join(os.tmpdir(), "kdx-browser-"));
const password = "kdx-browser-admin-pw";
const pwFile = path.join(state, "admin-password");
fs.writeFileSync(pwFile, password, { mode: 0o600 });
run(hostBinary, ["--state", path.join(state, "s"), "install", "--admin-password-file", pwFile]);
run(hostBinary, ["--state", path.join(state, "s"), "create-forum", "demo"]);
const port = await freePort();
const host = spawn(hostBinary, ["--state", path.join(state, "s"), "serve", "--listen", `127.0.0.1:${port}`], {
    stdio: ["ignore", "ignore", "inherit"],
});
let browser;
async function cleanUp() {
    if (browser) await browser.close().catch(() => {});
    host.kill("SIGTERM");
    fs.rmSync(state, { recursive: true, force: true });
}
process.on("SIGINT", async () => {
    await cleanUp();
    process.exit(130);
});

const base = `http://127.0.0.1:${port}`;
const forum = `${base}/demo/`;

// What the pages need to show something: the demo folders and thread, a member, a waiting
// registration, a forbidden word and a subscription.
async function prepareForum() {
    await waitForPort(port, host);
    run("bash", [path.join(root, "scripts/demo-content.sh"), forum, pwFile]);
    const post = (page, fields, cookie) =>
        fetch(forum + page, {
            method: "POST",
            headers: { "Content-Type": "application/x-www-form-urlencoded", ...(cookie ? { Cookie: cookie } : {}) },
            body: new URLSearchParams(fields),
            redirect: "manual",
        });
    const register = (login, first) =>
        post("keldrix.asp?Action=4020&iAction=4170", {
            UserLoginName: login, UserFirstName: first, UserLastName: "Example",
            UserEmail: `${login}@example.org`, UserPassword: "member-pw", UserMessageView: "2",
        });
    await register("mia", "Mia");
    await register("noah", "Noah");
    const signIn = await post("kdxadmin.asp?Action=4005&iAction=20", { UserLoginName: "Admin", UserPassword: password });
    const cookie = (signIn.headers.getSetCookie?.() || []).map((c) => c.split(";")[0]).join("; ");
    await post("kdxadmin.asp?Action=4120&iAction=4000", { u1: "noah" }, cookie);
    await post("kdxadmin.asp?Action=6020&iAction=6000", { FilterName: "darn", FilterReplaceBy: "d**n" }, cookie);
    const home = await (await fetch(forum + "keldrix.asp?Action=2506&fid=1")).text();
    const general = /fid=(\d+)">General</.exec(home)[1];
    const list = await (await fetch(forum + `keldrix.asp?Action=2506&fid=${general}&MVT=1`)).text();
    const welcome = /mid=(\d+)&[^"]*">Welcome to the forum</.exec(list)[1];
    const help = /fid=(\d+)">Help</.exec(home)[1];
    const memberIn = await post("keldrix.asp?Action=4005&iAction=2506", { UserLoginName: "mia", UserPassword: "member-pw" });
    const memberCookie = (memberIn.headers.getSetCookie?.() || []).map((c) => c.split(";")[0]).join("; ");
    await post(`keldrix.asp?Action=6530&fid=${general}&mid=${welcome}&iAction=3250`, { UserEMail: "mia@example.org" }, memberCookie);
    return { general, welcome, help };
}

// ---- the pages ----

// Each page: a name, its address under the forum (or under the host), the roles that visit
// it, and what it may hold: tokens shown as the data of the tag and layout editors, an
// expected status other than 200.
function pages({ general, welcome, help }) {
    const A = "anonymous", M = "member", D = "admin", I = "installer";
    const all = [A, M, D];
    const tag = encodeURIComponent("[page_login]");
    return [
        // The installation's own pages and the host's answers.
        { name: "forum-list", url: "/kdx/kdnewfrm.asp", roles: [I] },
        { name: "forum-new", url: "/kdx/kdnewfrm.asp?Action=1010", roles: [I] },
        { name: "forum-created", roles: [I], post: { from: "/kdx/kdnewfrm.asp?Action=1010", fields: { forumname: "second#", forumwebalias: "second#" } } },
        { name: "forum-refused", roles: [I], post: { from: "/kdx/kdnewfrm.asp?Action=1010", fields: { forumname: "demo", forumwebalias: "other" } } },
        { name: "answer-401", url: "/kdx/kdnewfrm.asp", roles: [A], status: 401 },
        { name: "answer-404", url: "/demo/no-such-page.html", roles: [A], status: 404 },
        // The forum as its visitors see it.
        { name: "home", url: "keldrix.asp", roles: all },
        { name: "folder", url: `keldrix.asp?Action=2506&fid=${general}`, roles: all },
        { name: "folder-threads", url: `keldrix.asp?Action=2506&fid=${general}&MVT=2`, roles: all },
        { name: "folder-expanded", url: `keldrix.asp?Action=2506&fid=${general}&MVT=4`, roles: all },
        { name: "message", url: `keldrix.asp?Action=3250&fid=${general}&mid=${welcome}`, roles: all },
        { name: "all-folders", url: "keldrix.asp?Action=2502&FVT=2", roles: all },
        { name: "folder-outline", url: `keldrix.asp?Action=2502&fid=1&FVT=2`, roles: [A] },
        { name: "whole-tree", url: "keldrix.asp?Action=2502&FVT=4", roles: [A] },
        { name: "search", url: "keldrix.asp?Action=2950&ValueToSearch=welcome", roles: all },
        { name: "search-none", url: "keldrix.asp?Action=2950&ValueToSearch=C%2B%2B%20%26%20%231", roles: [A] },
        { name: "new-thread", url: `keldrix.asp?Action=3010&fid=${general}&iAction=2506`, roles: [A, M] },
        { name: "reply", url: `keldrix.asp?Action=3260&fid=${general}&mid=${welcome}&iAction=2506`, roles: [A, M] },
        { name: "new-folder", url: `keldrix.asp?Action=2510&fid=${help}&iAction=2506`, roles: [D] },
        { name: "subscribe", url: `keldrix.asp?Action=6520&fid=${general}&mid=${welcome}`, roles: [M] },
        { name: "sign-in", url: "keldrix.asp?Action=4170&iAction=2506", roles: [A] },
        { name: "after-registration", roles: [A], post: { from: "keldrix.asp?Action=4010&iAction=4170", fields: { UserLoginName: "visitor#", UserPassword: "visitor-pw" } } },
        { name: "sign-in-refused", roles: [A], post: { from: "keldrix.asp?Action=4170&iAction=2506", fields: { UserLoginName: "mia", UserPassword: "wrong" } } },
        { name: "register", url: "keldrix.asp?Action=4010&iAction=4170", roles: [A] },
        { name: "reminder", url: "keldrix.asp?Action=4130", roles: [A] },
        { name: "reminder-sent", url: "keldrix.asp?Action=4150", roles: [A] },
        { name: "reminder-failed", url: "keldrix.asp?Action=4160", roles: [A] },
        { name: "two-frames", url: "keldrix.asp?Action=1210", roles: [A] },
        { name: "three-frames", url: "keldrix.asp?Action=1220", roles: [A] },
        { name: "side-tree", url: "keldrix.asp?Action=2503", roles: [A] },
        // The administration.
        { name: "admin-home", url: "kdxadmin.asp", roles: [D] },
        { name: "users", url: "kdxadmin.asp?Action=4000", roles: [D] },
        { name: "users-waiting", url: "kdxadmin.asp?Action=4100", roles: [D] },
        { name: "user", url: "kdxadmin.asp?Action=4040&uid=mia&iAction=4000", roles: [D] },
        { name: "user-groups", url: "kdxadmin.asp?Action=4060&uid=mia", roles: [D] },
        { name: "user-other-groups", url: "kdxadmin.asp?Action=4070&uid=mia&iAction=4060", roles: [D] },
        { name: "groups", url: "kdxadmin.asp?Action=3500", roles: [D] },
        { name: "group", url: "kdxadmin.asp?Action=3560&gid=KELDRIX%20Users&iAction=3500", roles: [D] },
        { name: "group-add", url: "kdxadmin.asp?Action=3510&iAction=3500", roles: [D] },
        { name: "error", roles: [D], post: { from: "kdxadmin.asp?Action=3510&iAction=3500", fields: { GroupName: "KELDRIX Users" } } },
        { name: "group-members", url: "kdxadmin.asp?Action=3580&gid=KELDRIX%20Users", roles: [D] },
        { name: "group-add-members", url: "kdxadmin.asp?Action=3590&gid=KELDRIX%20Administrators&iAction=3580", roles: [D] },
        { name: "folders-home", url: "kdxadmin.asp?Action=2500", roles: [D] },
        { name: "folders-manage", url: "kdxadmin.asp?Action=2505", roles: [D] },
        { name: "folder-manage", url: `kdxadmin.asp?Action=2505&fid=${general}`, roles: [D] },
        { name: "folder-edit", url: `kdxadmin.asp?Action=2590&fid=${general}&iAction=2505`, roles: [D] },
        { name: "message-edit", url: `kdxadmin.asp?Action=3230&fid=${general}&mid=${welcome}&iAction=2505`, roles: [D] },
        { name: "moderation", url: "kdxadmin.asp?Action=2560", roles: [D] },
        { name: "rights", url: "kdxadmin.asp?Action=5000&fid=1", roles: [D] },
        { name: "rights-grant", url: "kdxadmin.asp?Action=5010&fid=1&iAction=5000", roles: [D] },
        { name: "layout", url: "kdxadmin.asp?Action=2900&fid=1", roles: [D] },
        { name: "layout-header", url: "kdxadmin.asp?Action=2905&fid=1&ftc=%5Bfolderlayout%5D", roles: [D], tokens: true },
        { name: "filter", url: "kdxadmin.asp?Action=6000", roles: [D] },
        { name: "filter-add", url: "kdxadmin.asp?Action=6010&iAction=6000", roles: [D] },
        { name: "filter-edit", url: "kdxadmin.asp?Action=6040&ftid=darn&iAction=6000", roles: [D] },
        { name: "subscriptions", url: `kdxadmin.asp?Action=6500&fid=${general}`, roles: [D] },
        { name: "archive", url: "kdxadmin.asp?Action=7000", roles: [D] },
        { name: "customization", url: "kdxadmin.asp?Action=2080", roles: [D] },
        { name: "tags", url: "kdxadmin.asp?Action=2000", roles: [D], tokens: true },
        { name: "tag-list", url: "kdxadmin.asp?Action=2010", roles: [D], tokens: true },
        { name: "tag-editor", url: `kdxadmin.asp?Action=2020&tid=${tag}`, roles: [D], tokens: true },
        { name: "template-sets", url: "kdxadmin.asp?Action=2060", roles: [D] },
        { name: "databases", url: "kdxadmin.asp?Action=1500", roles: [D] },
        { name: "database-upgrade", url: "kdxadmin.asp?Action=1570&iAction=1500", roles: [D] },
        { name: "database-upscale", url: "kdxadmin.asp?Action=1590&iAction=1500", roles: [D] },
    ];
}

// ---- the checks of one visit ----

const widths = [
    { name: "desktop", width: 1280, height: 900 },
    { name: "phone", width: 390, height: 844 },
];

// In every frame: the raw tokens left in the visible text and in the addresses and values,
// and how far the page is wider than the window.
function inspectFrame() {
    const tokens = new Set();
    const token = /\[[a-z_]+\]/g;
    const body = document.body;
    if (body) {
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            const parent = n.parentElement;
            if (parent && parent.closest("textarea, script, style, noscript")) continue;
            for (const m of n.data.matchAll(token)) tokens.add(m[0]);
        }
    }
    for (const el of document.querySelectorAll("[href], [src], [action], [formaction], input[value]")) {
        for (const attr of ["href", "src", "action", "formaction", "value"]) {
            const v = el.getAttribute(attr);
            if (v) for (const m of v.matchAll(token)) tokens.add(m[0]);
        }
    }
    const doc = document.documentElement;
    return { tokens: [...tokens], overflow: doc.scrollWidth - doc.clientWidth };
}

async function axeViolations(frame) {
    await frame.evaluate(axeSource);
    return frame.evaluate(async () => {
        const r = await window.axe.run(document, { iframes: false, resultTypes: ["violations"] });
        return r.violations
            .filter((v) => v.impact === "critical" || v.impact === "serious")
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
    });
}

let visits = 0;
async function visit(context, page, width, failures) {
    const tab = await context.newPage();
    await tab.setViewportSize({ width: width.width, height: width.height });
    const problems = [];
    const expected = page.status || 200;
    tab.on("console", (m) => {
        // The page of an answer that is meant to fail reports its own status, nothing more.
        if (m.type() !== "error") return;
        if (expected !== 200 && m.text().includes(`status of ${expected}`)) return;
        problems.push(`console error: ${m.text()}`);
    });
    tab.on("pageerror", (e) => problems.push(`script error: ${e.message}`));
    tab.on("requestfailed", (r) => {
        // A load the page itself called off (the frames a phone's stacked frameset replaces)
        // is no failure of the server.
        if (r.failure()?.errorText === "net::ERR_ABORTED") return;
        problems.push(`failed request: ${r.url()} ${r.failure()?.errorText}`);
    });
    let documentUrl = "";
    tab.on("response", (r) => {
        if (r.status() >= 400 && !(r.url() === documentUrl && r.status() === expected))
            problems.push(`failed request: ${r.url()} answered ${r.status()}`);
    });
    const url = !page.url ? "" : page.url.startsWith("/") ? base + page.url : forum + page.url;
    documentUrl = url;
    let response;
    if (page.post) {
        // The answer to a form, filled in and sent as a person does; "#" in a value becomes a
        // number of its own for each visit.
        const from = page.post.from.startsWith("/") ? base + page.post.from : forum + page.post.from;
        await tab.goto(from);
        const visitNumber = ++visits;
        for (const [name, value] of Object.entries(page.post.fields))
            await tab.fill(`main [name=${name}]`, value.replace("#", String(visitNumber)));
        [response] = await Promise.all([tab.waitForNavigation(), tab.click("main button.kdxprimary")]);
    } else {
        if (expected === 401) {
            // A browser asks for credentials first and shows the page when none are given;
            // here the page is shown as it comes, without the question.
            await tab.route(url, async (route) => {
                const answer = await fetch(url);
                await route.fulfill({ status: answer.status, contentType: "text/html", body: await answer.text() });
            });
        }
        response = await tab.goto(url, { waitUntil: "load" });
    }
    await tab.waitForTimeout(150);  // the frames of a frameset settle
    if (!response || response.status() !== expected)
        problems.push(`answered ${response ? response.status() : "nothing"}, expected ${expected}`);
    if (width.width <= 390) {
        // The frames of a frameset stand one above the other on a phone.
        const narrow = await tab.evaluate(() =>
            [...document.querySelectorAll("frame")].filter((f) => f.getBoundingClientRect().width < window.innerWidth * 0.9).length);
        if (narrow) problems.push(`${narrow} frames stand side by side`);
    }
    for (const frame of tab.frames()) {
        if (frame.url() === "about:blank") continue;
        const where = frame === tab.mainFrame() ? "" : ` (frame ${frame.name()})`;
        const seen = await frame.evaluate(inspectFrame);
        if (!page.tokens && seen.tokens.length) problems.push(`raw tokens${where}: ${seen.tokens.join(" ")}`);
        if (width.width <= 390 && seen.overflow > 1) problems.push(`scrolls sideways by ${seen.overflow}px${where}`);
        for (const v of await axeViolations(frame)) problems.push(`axe${where}: ${v}`);
    }
    await tab.screenshot({ path: path.join(outDir, `${page.role}-${page.name}-${width.name}.png`), fullPage: true });
    await tab.close();
    const label = `${page.role} ${page.name} ${width.width}px`;
    if (problems.length) failures.push(`${label}\n    ${problems.join("\n    ")}`);
    return problems.length === 0;
}

// The "+" of a folder in an outline opens that folder, listed under a folder or on its own.
async function outlineOpens(context, failures) {
    const tab = await context.newPage();
    let ok = true;
    for (const start of ["keldrix.asp?Action=2502&FVT=2", "keldrix.asp?Action=2502&fid=1&FVT=2"]) {
        await tab.goto(forum + start);
        const open = tab.locator("a.kdxtoggle[title=Open]").first();
        if ((await open.count()) === 0) {
            failures.push(`outline ${start}: no folder to open`);
            ok = false;
            continue;
        }
        const row = (await open.locator("xpath=ancestor::tr").innerText()).trim().split("\n")[0];
        const before = await tab.locator("main").innerText();
        await Promise.all([tab.waitForNavigation(), open.click()]);
        const after = await tab.locator("main").innerText();
        // Help opens on its sub-folder Installation.
        if (before.includes("Installation") || !after.includes("Installation")) {
            failures.push(`outline ${start}: the "+" of "${row}" did not open it`);
            ok = false;
        }
    }
    await tab.close();
    return ok;
}

// ---- the run ----

let passed = 0;
const failures = [];
try {
    const ids = await prepareForum();
    fs.mkdirSync(outDir, { recursive: true });
    browser = await chromium.launch({
        executablePath: findChromium(),
        args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync"],
    });
    const contexts = {
        anonymous: await browser.newContext(),
        member: await browser.newContext(),
        admin: await browser.newContext(),
        installer: await browser.newContext({ httpCredentials: { username: "admin", password, send: "always" } }),
    };
    // Members sign in through the sign-in page, as a person does.
    for (const [role, login, pw, pagePath] of [["member", "mia", "member-pw", "keldrix.asp"], ["admin", "Admin", password, "kdxadmin.asp"]]) {
        const tab = await contexts[role].newPage();
        await tab.goto(`${forum}${pagePath}?Action=4170&iAction=${pagePath === "kdxadmin.asp" ? 20 : 2506}`);
        await tab.fill("input[name=UserLoginName]", login);
        await tab.fill("input[name=UserPassword]", pw);
        await Promise.all([tab.waitForNavigation(), tab.click("main button[type=submit]")]);
        const cookies = await contexts[role].cookies();
        if (!cookies.some((c) => c.name === "KELDRIX" && c.value.includes(`UID=${login}`)))
            throw new Error(`${login} could not sign in`);
        await tab.close();
    }
    if (await outlineOpens(contexts.anonymous, failures)) ++passed;
    for (const page of pages(ids)) {
        if (only && !page.name.includes(only)) continue;
        for (const role of page.roles) {
            for (const width of widths) {
                if (await visit(contexts[role], { ...page, role }, width, failures)) ++passed;
            }
        }
    }
    passed += await flowJourneys({ contexts, base, forum, outDir, widths, ids, failures });
    if (!only || only === "journeys") passed += await journeysForms({ browser, base, forum, password, ids, widths, outDir, failures, axeViolations });
} catch (e) {
    failures.push(`the suite stopped: ${e.stack || e}`);
} finally {
    await cleanUp();
}
for (const f of failures) console.log(`FAILED ${f}`);
console.log(`Screenshots in ${outDir}`);
console.log(`browser: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
