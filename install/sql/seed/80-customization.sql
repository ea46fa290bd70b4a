-- Customization: the tag pages (lists by kind, the editor with its preview), the two row
-- fragments of the tag lists, the template-set list layout and the token rules of these
-- pages.
--
-- The tag pages open as frames: the tag list on the left ("kdxtag" is the frame on the
-- right), and the editor above the preview of the tag ("kdxpreview"). The editor posts the
-- name of the tag as "tid" and its body as "TagBody"; saving answers with the preview of what is
-- now stored, previewing with the preview of what was posted. A tag body is written into the
-- editor encoded, so it comes back as it is stored. The row fragments are System 0 (read
-- from the template cache); the pages are read by name.
--
-- On a narrow screen the frames of a frameset stand one above the other instead of side by
-- side ("[html_stackframes]"), so each keeps the whole width of a phone.

-- Customization home (2080).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_customization]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Tags and templates - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Tags and templates</h1>
<ul class="kdxmenu">
<li><a href="[serverpath]?Action=2000">Tags</a>: the pages, fragments and settings that make up the look of the forum, each edited and previewed on its own.</li>
<li><a href="[serverpath]?Action=2010">Tag list</a>: the same tags on a page of their own, without frames.</li>
<li><a href="[serverpath]?Action=2060">Template sets</a>: a complete look, imported at once.</li>
</ul>
</main>
</body></html>
', 10, 'Customization home page', 1);

-- The script of a frameset page that stacks its frames on a narrow screen. A frameset is laid
-- out once, so the script puts a new one with rows in its place.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[html_stackframes]',
'<script>document.addEventListener("DOMContentLoaded",function(){var s=document.querySelector("frameset");if(!s||!s.getAttribute("cols")||!window.matchMedia("(max-width: 640px)").matches)return;var t=document.createElement("frameset");t.setAttribute("rows","40%,60%");while(s.firstChild)t.appendChild(s.firstChild);s.replaceWith(t);});</script>', 100, 'Script that stacks the frames of a frameset on a narrow screen', 0);

-- Tags (2000): the tag list beside the editor of one tag. Without a tag named, the editor
-- opens on the message page.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_customizetags]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Tags - KELDRIX administration</title>[html_stackframes]</head>
<frameset cols="30%,70%">
<frame name="kdxtaglist" src="[serverpath]?Action=2010" title="Tag list">
<frame name="kdxtag" src="[serverpath]?Action=2005&tid=[confignameurl]" title="Tag">
<noframes><body><p><a href="[serverpath]?Action=2010">Tags</a></p></body></noframes>
</frameset>
</html>
', 10, 'Tags: the list beside the editor', 1);

-- One tag (2005): its editor above its preview.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editpreviewsimpletag]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Tag [configname] - KELDRIX administration</title></head>
<frameset rows="55%,45%">
<frame name="kdxedit" src="[serverpath]?Action=2020&tid=[confignameurl]" title="Editor of [configname]">
<frame name="kdxpreview" src="[serverpath]?Action=2050&tid=[confignameurl]" title="Preview of [configname]">
<noframes><body><p><a href="[serverpath]?Action=2020&tid=[confignameurl]">Edit [configname]</a></p></body></noframes>
</frameset>
</html>
', 10, 'One tag: the editor above the preview', 1);

-- Tag list (2010), every kind in its own table. Its links open in the frame beside it, or in
-- the whole window when the list stands alone.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_tagslist]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Tag list - KELDRIX administration</title></head><body class="kdxside">
<main>
<h1 class="kdxsidetitle">Tags</h1>
<p><a href="kdxadmin.asp" target="_top">Administration</a> &middot; <a href="[serverpath]?Action=2060" target="_top">Template sets</a></p>
<h2>Pages</h2>
<table class="kdxtaglist">
[tagssimplepageslist]</table>
<h2>Pages with lists</h2>
<table class="kdxtaglist">
[tagscomplexpageslist]</table>
<h2>Actions</h2>
<table class="kdxtaglist">
[tagsactionslist]</table>
<h2>Inputs</h2>
<table class="kdxtaglist">
[tagsinputslist]</table>
<h2>Icons</h2>
<table class="kdxtaglist">
[tagsiconslist]</table>
<h2>Administration pages</h2>
<table class="kdxtaglist">
[tagssimpleadminpageslist]</table>
<h2>Administration pages with lists</h2>
<table class="kdxtaglist">
[tagscomplexadminpageslist]</table>
<h2>E-mail settings</h2>
<table class="kdxtaglist">
[tagsemailsettingslist]</table>
<h2>Your own tags</h2>
<table class="kdxtaglist">
[tagsuserdefinedlist]</table>
</main>
<script>if(window.top===window)for(var a of document.querySelectorAll("a[target=kdxtag]"))a.target="_self";</script>
</body></html>
', 10, 'List of the tags by kind', 1);

-- Tag editor (2020, posting 2030 to save or 2040 to preview). The line break after the
-- opening textarea tag is dropped by the browser, so a body that begins with one keeps it.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_edittag]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Edit [configname] - KELDRIX administration</title></head><body class="kdxside">
<main>
<h1 class="kdxsidetitle">[configname]</h1>
<p class="kdxdescription">[configdescription]</p>
<form class="kdxform kdxwideform" method="post" action="[serverpath]?Action=2030" target="kdxpreview">
<input type="hidden" name="tid" value="[configname]">
<label>Body of the tag <textarea name="TagBody" rows="16" class="kdxcode" wrap="off" spellcheck="false">
[configbody]</textarea></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save</button> <button type="submit" formaction="[serverpath]?Action=2040">Preview</button> <a href="[serverpath]?Action=2000&tid=[confignameurl]" target="_top">Tags</a></p>
<label class="kdxtags">Tokens this tag may hold [tagsheaderhtmlcombo]</label>
</form>
</main>
</body></html>
', 10, 'Editor of one tag', 1);

-- One row of a simple-tag list and one row of a complex-tag list (the layout of a complex
-- tag is edited by the folder layout pages).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[rowofsimpletagslist]',
'<tr><td><a href="[serverpath]?Action=2005&tid=[confignameurl]" target="kdxtag">[configname]</a></td><td>[configdescription]</td></tr>
', 10, 'One row of a tag list', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[rowofcomplextagslist]',
'<tr><td><a href="[serverpath]?Action=2900&fid=[folderid]" target="kdxtag">[configname]</a></td></tr>
', 10, 'One row of a list of pages with lists', 0);

-- Template sets (2060, importing with 2070). The page comes back to the list.
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Template sets - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=2080">Tags and templates</a> &rsaquo; template sets</p>
<h1>Template sets</h1>
<p class="kdxdescription">Importing a set replaces the bodies of the tags and the layouts of the folders that the set holds, and copies its images over the images of the forum. Tags and images the set does not hold stay as they are.</p>
<form method="post" action="[serverpath]?Action=2070&iAction=2060">
<fieldset class="kdxradios"><legend>Template set</legend>
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Choose</span></th><th>#</th><th>Template set</th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="radio" name="TemplateID" value="[templatename]" id="t[field_selection]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject"><label for="t[field_selection]">[templatename]</label></td></tr>
',
Footer='</tbody>
</table></div>
</fieldset>
<p class="kdxactions"><button type="submit" class="kdxprimary" onclick="return confirm(''Import the selected set over the look of this forum?'')">Import the selected set</button></p>
</form>
</main>
</body></html>
'
WHERE ParentID=-2000;

-- Which tokens stand in the tag pages and fragments (Context: 1 Header, 2 BodyFolder,
-- 4 BodyMessage, 8 Footer; 15 every part).
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_edittag]', '[configbody]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_edittag]', '[configdescription]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_edittag]', '[configname]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_edittag]', '[configtokentype]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_edittag]', '[tagsheaderhtmlcombo]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofsimpletagslist]', '[configbody]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofsimpletagslist]', '[configdescription]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofsimpletagslist]', '[configname]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofsimpletagslist]', '[configtokentype]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofsimpletagslist]', '[field_selection]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofsimpletagslist]', '[linenumber]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofcomplextagslist]', '[configname]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[rowofcomplextagslist]', '[folderid]', 15);
