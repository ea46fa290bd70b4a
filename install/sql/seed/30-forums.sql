-- Forum instances: the new-forum page's forum list (layout -1100), its creation form, the
-- creation progress page with its four step headings, and the two framed forum views.
-- The new-forum pages have a bar of their own: the installation's site is no forum.

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[html_forumsbar]',
'<header class="kdxbar kdxadminbar"><a class="kdxbrand" href="kdnewfrm.asp">KELDRIX forums</a><nav aria-label="Forums"><a href="kdnewfrm.asp">Forum list</a> <a href="kdnewfrm.asp?Action=1010">Create a new forum</a></nav></header>', 100, 'Bar at the top of the new-forum pages', 0);

UPDATE KDXTFolders SET
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Forums - KELDRIX</title></head><body>
[html_forumsbar]
<main class="kdxpage">
<h1>KELDRIX forums</h1>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="kdnewfrm.asp?Action=1010">Create a new forum</a></p>
<form method="post" action="kdnewfrm.asp?Action=1040&iAction=1000">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th>Forum</th><th>Directory</th><th><span class="kdxhidden">Links</span></th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="forum[field_selection]" value="[forumname]" aria-label="Select [forumname]"></td><td>[linenumber]</td><td class="kdxpathcell">[forumname]</td><td class="kdxpathcell">[foruminstalldirectory]</td><td class="kdxrowlinks"><a href="[url_gotoforum]">Go to the forum</a> <a href="[url_administerforum]">Administer</a></td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxdanger" onclick="return confirm(''Delete the selected forums with their files and databases?'')">Delete the selected forums</button></p>
</form>
</main>
</body></html>
'
WHERE ParentID=-1100;

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addforum]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>New forum - KELDRIX</title></head><body>
[html_forumsbar]
<main class="kdxpage">
<p class="kdxpath"><a href="kdnewfrm.asp">Forums</a> &rsaquo; new</p>
<h1>Create a new forum</h1>
<form class="kdxform" method="post" action="kdnewfrm.asp?Action=1020">
<label>Forum name <input type="text" name="forumname" required aria-describedby="kdxnamehint"></label>
<p class="kdxhint" id="kdxnamehint">Letters, digits, "-" and "_". The forum is created in the installation directory, or give a full directory path whose last part is the name.</p>
<label>Web alias <input type="text" name="forumwebalias" required aria-describedby="kdxaliashint"></label>
<p class="kdxhint" id="kdxaliashint">The forum is then reached at /<i>alias</i>/keldrix.asp.</p>
<p class="kdxactions"><button type="submit" class="kdxprimary">Create the forum</button> <a href="kdnewfrm.asp">Back to the forums</a></p>
</form>
</main>
</body></html>
', 10, 'New forum: creation form', 1);

-- The progress page: its steps follow this start as they run, and the page closes itself.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_forumadded]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Creating the forum - KELDRIX</title></head><body>
[html_forumsbar]
<main class="kdxpage">
<h1>Creating the forum</h1>
<div class="kdxprogress">
', 10, 'New forum: start of the creation progress page', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_checkinstallparameters]',
'<BR><B>Checking the installation parameters...</B> ', 10, 'New forum: heading of step 1', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_createforumdirectories]',
'<BR><B>Creating the forum directories...</B> ', 10, 'New forum: heading of step 2', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_createregistryentries]',
'<BR><B>Creating the registry entries...</B> ', 10, 'New forum: heading of step 3', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_createvirtualdirectory]',
'<BR><B>Creating the web alias...</B> ', 10, 'New forum: heading of step 4', 0);

-- The framed forum views. Each frame is a page of its own; on a narrow screen the frames
-- stand one above the other.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[view_twoframes]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>KELDRIX</title>[html_stackframes]</head>
<frameset cols="30%,70%">
<frame name="kdxleft" src="[serverpath]?Action=2503&fid=1&ForumView=2" title="Folders">
<frame name="kdxtopright" src="[serverpath]?Action=2506&fid=1&ForumView=2" title="Folder">
<noframes><body><a href="[serverpath]?Action=2506&fid=1&ForumView=1">Open the forum without frames</a></body></noframes>
</frameset>
</html>
', 1, 'Forum view with two frames', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[view_threeframes]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>KELDRIX</title>[html_stackframes]</head>
<frameset cols="30%,70%">
<frame name="kdxleft" src="[serverpath]?Action=2503&fid=1&ForumView=3" title="Folders">
<frameset rows="45%,55%">
<frame name="kdxtopright" src="[serverpath]?Action=2506&fid=1&ForumView=3" title="Folder">
<frame name="kdxbottomright" src="about:blank" title="Message">
</frameset>
<noframes><body><a href="[serverpath]?Action=2506&fid=1&ForumView=1">Open the forum without frames</a></body></noframes>
</frameset>
</html>
', 1, 'Forum view with three frames', 1);
