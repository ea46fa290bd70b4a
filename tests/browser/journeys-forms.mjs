// Journeys through the forms, walked step by step as a person does, at each width, with a
// screenshot of every step (journey-NAME-STEP-WIDTH.png): a post that a reload does not repeat,
// the one line each action leaves on the page it leads to, the administration offered only to
// those with its rights, and the start page of the installation.
import path from "node:path";

// The line an action leaves on the next page.
const notice = "p.kdxdone[role=status]";

export async function journeysForms({ browser, base, forum, password, ids, widths, outDir, failures, axeViolations }) {
    let passed = 0;
    for (const width of widths) {
        for (const journey of journeys) {
            const contextOptions = { viewport: { width: width.width, height: width.height } };
            if (journey.installer) contextOptions.httpCredentials = { username: "admin", password, send: "always" };
            const context = await browser.newContext(contextOptions);
            const tab = await context.newPage();
            const problems = [];
            tab.on("pageerror", (e) => problems.push(`script error: ${e.message}`));
            let step = 0;
            const shot = async (name) => {
                await tab.waitForTimeout(100);
                await tab.screenshot({ path: path.join(outDir, `journey-${journey.name}-${++step}-${name}-${width.name}.png`), fullPage: true });
                for (const v of await axeViolations(tab.mainFrame())) problems.push(`axe at ${name}: ${v}`);
            };
            const expect = (ok, what) => {
                if (!ok) problems.push(what);
            };
            const submit = (selector = "main button.kdxprimary") =>
                Promise.all([tab.waitForNavigation(), tab.click(selector)]);
            const signIn = async (login, pw, page) => {
                await tab.goto(`${forum}${page}?Action=4170&iAction=${page === "kdxadmin.asp" ? 20 : 2506}`);
                await tab.fill("input[name=UserLoginName]", login);
                await tab.fill("input[name=UserPassword]", pw);
                await submit("main button[type=submit]");
            };
            const line = async () => ((await tab.locator(notice).count()) ? (await tab.locator(notice).innerText()).trim() : "");
            const tools = { tab, shot, expect, submit, signIn, line, forum, base, ids, password, tag: `${width.name}${Date.now() % 100000}` };
            try {
                await journey.walk(tools);
            } catch (e) {
                problems.push(`stopped: ${e.message.split("\n")[0]}`);
                await tab.screenshot({ path: path.join(outDir, `journey-${journey.name}-stopped-${width.name}.png`), fullPage: true }).catch(() => {});
            }
            await context.close();
            if (problems.length) failures.push(`journey ${journey.name} ${width.width}px\n    ${problems.join("\n    ")}`);
            else ++passed;
        }
    }
    return passed;
}

const journeys = [
    {
        // A visitor posts a thread: the answer is the folder page, and neither a reload nor the
        // back button posts it again.
        name: "post-and-reload",
        async walk({ tab, shot, expect, submit, forum, ids, tag }) {
            const subject = `Reload test ${tag}`;
            await tab.goto(`${forum}keldrix.asp?Action=2506&fid=${ids.general}`);
            await shot("folder");
            await tab.goto(`${forum}keldrix.asp?Action=3010&fid=${ids.general}&iAction=2506`);
            await tab.fill("main [name=MessageSubject]", subject);
            await tab.fill("main [name=MessageBody]", "Posted once, reloaded twice.");
            for (const [name, value] of [["MessageSenderName", "Visitor"], ["MessageSenderEmail", "visitor@example.org"]])
                if (await tab.locator(`main [name=${name}]`).count()) await tab.fill(`main [name=${name}]`, value);
            await shot("form");
            const [answer] = await submit();
            expect(answer && answer.request().redirectedFrom()?.method() === "POST", "the post was not answered with a redirect");
            expect(!tab.url().includes("Action=3020"), `the page after the post is the post itself: ${tab.url()}`);
            await shot("after-post");
            const count = () => tab.locator(`main a:text-is("${subject}")`).count();
            expect((await count()) === 1, `the folder lists the new thread ${await count()} times`);
            await tab.reload();
            await tab.reload();
            expect((await count()) === 1, `after two reloads the folder lists it ${await count()} times`);
            await shot("reloaded");
            await tab.goBack();
            await tab.goForward();
            await tab.goto(`${forum}keldrix.asp?Action=2506&fid=${ids.general}`);
            expect((await count()) === 1, `after back and forward the folder lists it ${await count()} times`);
        },
    },
    {
        // A member subscribes to a thread: the message page says so, with the address, once.
        name: "subscribe",
        async walk({ tab, shot, expect, submit, signIn, line, forum, ids }) {
            await signIn("mia", "member-pw", "keldrix.asp");
            await tab.goto(`${forum}keldrix.asp?Action=3250&fid=${ids.general}&mid=${ids.welcome}`);
            await shot("message");
            await tab.goto(`${forum}keldrix.asp?Action=6520&fid=${ids.general}&mid=${ids.welcome}`);
            await tab.fill("main [name=UserEMail]", "mia.news@example.org");
            await shot("form");
            await submit();
            const said = await line();
            expect(said.includes("Subscribed") && said.includes("mia.news@example.org"), `no subscription line: "${said}"`);
            await shot("subscribed");
            await tab.reload();
            expect((await line()) === "", "the line shows again after a reload");
        },
    },
    {
        // The administrator's actions each end with their line: a right granted, nothing
        // selected to approve, a tag saved, threads archived.
        name: "admin-actions",
        async walk({ tab, shot, expect, submit, signIn, line, forum, password }) {
            await signIn("Admin", password, "kdxadmin.asp");
            await shot("signed-in");
            await tab.goto(`${forum}kdxadmin.asp?Action=5010&fid=1&iAction=5000`);
            // One group and one right ticked: the last of each list.
            for (const list of ["GroupsList", "AccessPermissionsList"]) {
                await tab.locator(`main input[type=checkbox][name=${list}]`).last().check();
            }
            await shot("grant-form");
            await submit();
            expect((await line()).startsWith("Right granted") || (await line()).includes("granted"), `no line after granting: "${await line()}"`);
            await shot("granted");
            await tab.goto(`${forum}kdxadmin.asp?Action=2560`);
            const approve = tab.locator("main button:text-is('Approve')");
            if (await approve.count()) {
                await Promise.all([tab.waitForNavigation(), approve.first().click()]);
                expect((await line()).includes("nothing was approved"), `no line after approving nothing: "${await line()}"`);
                await shot("approved-nothing");
            }
            await tab.goto(`${forum}kdxadmin.asp?Action=7000`);
            await shot("archive");
            tab.once("dialog", (d) => d.accept());
            await submit("main button[type=submit]");
            expect(/archive/i.test(await line()), `no line after archiving: "${await line()}"`);
            await shot("archived");
            // The tag editor's frames: the editor posts into the preview beside it.
            await tab.goto(`${forum}kdxadmin.asp?Action=2000&tid=${encodeURIComponent("[email_senderemail]")}`);
            await tab.waitForTimeout(300);
            await shot("tag-editor");
            const editor = tab.frames().find((f) => f.url().includes("Action=2020"));
            expect(editor, "the tag editor has no editor frame");
            if (editor) {
                await editor.click("button.kdxprimary");
                await tab.waitForTimeout(800);
                const preview = tab.frames().find((f) => f.name() === "kdxpreview");
                const said = preview ? await preview.locator(notice).allInnerTexts() : [];
                expect(said.length === 1 && said[0].includes("Saved the tag [email_senderemail]"), `no line after saving the tag: ${said}`);
                await shot("tag-saved");
            }
        },
    },
    {
        // The installation administrator creates a forum and deletes it again.
        name: "forum-deleted",
        installer: true,
        async walk({ tab, shot, expect, submit, line, base, tag }) {
            const name = `gone${tag}`;
            await tab.goto(`${base}/kdx/kdnewfrm.asp?Action=1010`);
            await tab.fill("main [name=forumname]", name);
            await tab.fill("main [name=forumwebalias]", name);
            await submit();
            await shot("created");
            await tab.goto(`${base}/kdx/kdnewfrm.asp`);
            await tab.check(`main input[type=checkbox][value="${name}"]`);
            await shot("selected");
            tab.once("dialog", (d) => d.accept());
            await submit("main button.kdxdanger");
            expect((await line()) === `Deleted the forum ${name}.`, `no line after deleting: "${await line()}"`);
            await shot("deleted");
        },
    },
    {
        // Visitors and members are offered no administration; a member who reaches its sign-in
        // is told why.
        name: "no-administration",
        async walk({ tab, shot, expect, signIn, forum }) {
            const offered = async () =>
                (await tab.locator("a[href^='kdxadmin.asp']:visible").count()) +
                (await tab.locator("a:text-is('Manage'):visible, a:text-is('Administration'):visible").count());
            for (const page of ["keldrix.asp", "keldrix.asp?Action=2502&FVT=2"]) {
                await tab.goto(forum + page);
                expect((await offered()) === 0, `a visitor is offered the administration on ${page}`);
            }
            await shot("visitor");
            await signIn("mia", "member-pw", "keldrix.asp");
            await tab.goto(`${forum}keldrix.asp?Action=2502&FVT=2`);
            expect((await offered()) === 0, "a member is offered the administration");
            await shot("member");
            await tab.goto(`${forum}kdxadmin.asp`);
            const text = await tab.locator("body").innerText();
            expect(text.includes("has no administration rights"), "the member is not told that the account has no administration rights");
            await shot("member-at-administration");
        },
    },
    {
        // A newcomer opens the installation's address: a forum, without a password prompt.
        name: "start-page",
        async walk({ tab, shot, expect, base }) {
            const answer = await tab.goto(`${base}/`);
            expect(answer && answer.status() === 200, `"/" answered ${answer && answer.status()}`);
            if (!tab.url().includes("/demo/keldrix.asp")) {
                await shot("forums");
                await Promise.all([tab.waitForNavigation(), tab.click("main a[href='/demo/keldrix.asp']")]);
            }
            expect(tab.url().endsWith("/demo/keldrix.asp"), `"/" did not lead to the forum: ${tab.url()}`);
            await shot("forum");
        },
    },
];
