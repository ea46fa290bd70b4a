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

-- Customization home (2080).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_customization]',
'<html><head><title>KELDRIX - Customization</title></head><body>
<h1>Customization</h1>
<p><a href="kdxadmin.asp">Administration</a></p>
<ul>
<li><a href="[serverpath]?Action=2000">Tags</a>: the pages, fragments and settings that make up the look of the forum, each edited and previewed on its own.</li>
<li><a href="[serverpath]?Action=2060">Template sets</a>: a complete look, imported at once.</li>
</ul>
</body></html>
', 10, 'Customization home page', 1);

-- Tags (2000): the tag list beside the editor of one tag. Without a tag named, the editor
-- opens on the message page.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_customizetags]',
'<html><head><title>KELDRIX - Tags</title></head>
<frameset cols="30%,70%">
<frame name="kdxtaglist" src="[serverpath]?Action=2010">
<frame name="kdxtag" src="[serverpath]?Action=2005&tid=[configname]">
<noframes><body><p><a href="[serverpath]?Action=2010">Tags</a></p></body></noframes>
</frameset>
</html>
', 10, 'Tags: the list beside the editor', 1);

-- One tag (2005): its editor above its preview.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editpreviewsimpletag]',
'<html><head><title>KELDRIX - Tag [configname]</title></head>
<frameset rows="55%,45%">
<frame name="kdxedit" src="[serverpath]?Action=2020&tid=[configname]">
<frame name="kdxpreview" src="[serverpath]?Action=2050&tid=[configname]">
<noframes><body><p><a href="[serverpath]?Action=2020&tid=[configname]">Edit [configname]</a></p></body></noframes>
</frameset>
</html>
', 10, 'One tag: the editor above the preview', 1);

-- Tag list (2010), every kind in its own table.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_tagslist]',
'<html><head><title>KELDRIX - Tag list</title></head><body>
<h2>Tags</h2>
<p><a href="kdxadmin.asp" target="_top">Administration</a> | <a href="[serverpath]?Action=2060" target="_top">Template sets</a></p>
<h3>Pages</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagssimplepageslist]</table>
<h3>Pages with lists</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagscomplexpageslist]</table>
<h3>Actions</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagsactionslist]</table>
<h3>Inputs</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagsinputslist]</table>
<h3>Icons</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagsiconslist]</table>
<h3>Administration pages</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagssimpleadminpageslist]</table>
<h3>Administration pages with lists</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagscomplexadminpageslist]</table>
<h3>E-mail settings</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagsemailsettingslist]</table>
<h3>Your own tags</h3>
<table border="0" cellpadding="2" cellspacing="0">
[tagsuserdefinedlist]</table>
</body></html>
', 10, 'List of the tags by kind', 1);

-- Tag editor (2020, posting 2030 to save or 2040 to preview). The line break after the
-- opening textarea tag is dropped by the browser, so a body that begins with one keeps it.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_edittag]',
'<html><head><title>KELDRIX - Edit [configname]</title></head><body>
<h2>[configname]</h2>
<p>[configdescription]</p>
<form method="post" action="[serverpath]?Action=2030" target="kdxpreview">
<input type="hidden" name="tid" value="[configname]">
<textarea name="TagBody" rows="16" cols="90" wrap="off">
[configbody]</textarea>
<p><input type="submit" value="Save"> <input type="submit" value="Preview" formaction="[serverpath]?Action=2040"> <a href="[serverpath]?Action=2000&tid=[configname]" target="_top">Tags</a></p>
</form>
<p>Tokens this tag may hold:</p>
[tagsheaderhtmlcombo]
</body></html>
', 10, 'Editor of one tag', 1);

-- One row of a simple-tag list and one row of a complex-tag list (the layout of a complex
-- tag is edited by the folder layout pages).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[rowofsimpletagslist]',
'<tr><td><a href="[serverpath]?Action=2005&tid=[configname]" target="kdxtag">[configname]</a></td><td>[configdescription]</td></tr>
', 10, 'One row of a tag list', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[rowofcomplextagslist]',
'<tr><td><a href="[serverpath]?Action=2900&fid=[folderid]" target="kdxtag">[configname]</a></td></tr>
', 10, 'One row of a list of pages with lists', 0);

-- Template sets (2060, importing with 2070). The page comes back to the list.
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Template sets</title></head><body>
<h1>Template sets</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=2000">Tags</a></p>
<p>Importing a set replaces the bodies of the tags and the layouts of the folders that the set holds, and copies its images over the images of the forum. Tags and images the set does not hold stay as they are.</p>
<form method="post" action="[serverpath]?Action=2070&iAction=2060">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th>Template set</th></tr>
',
BodyFolder='<tr><td><input type="radio" name="TemplateID" value="[templatename]" id="t[field_selection]"></td><td>[linenumber]</td><td><label for="t[field_selection]">[templatename]</label></td></tr>
',
Footer='</table>
<p><input type="submit" value="Import the selected set"></p>
</form>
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
