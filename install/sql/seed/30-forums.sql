-- Forum instances: the new-forum page's forum list (layout -1100), its creation form, the
-- creation progress page with its four step headings, and the two framed forum views.

UPDATE KDXTFolders SET
Header='<html><head><title>KELDRIX - Forums</title><link rel="stylesheet" href="keldrix.css"></head><body>
<h1>KELDRIX forums</h1>
<form method="post" action="kdnewfrm.asp?Action=1040&iAction=1000">
<table class="kdxlist">
<tr><th></th><th>#</th><th>Forum</th><th>Directory</th><th></th><th></th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="forum[field_selection]" value="[forumname]"></td><td>[linenumber]</td><td>[forumname]</td><td>[foruminstalldirectory]</td><td><a href="[url_gotoforum]">Go to the forum</a></td><td><a href="[url_administerforum]">Administer</a></td></tr>
',
Footer='</table>
<p><input type="submit" value="Delete the selected forums" onclick="return confirm(''Delete the selected forums with their files and databases?'')"></p>
</form>
<p><a href="kdnewfrm.asp?Action=1010">Create a new forum</a></p>
</body></html>
'
WHERE ParentID=-1100;

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addforum]',
'<html><head><title>KELDRIX - New forum</title><link rel="stylesheet" href="keldrix.css"></head><body>
<h1>Create a new forum</h1>
<form method="post" action="kdnewfrm.asp?Action=1020">
<table>
<tr><td>Forum name</td><td><input type="text" name="forumname" size="40"></td></tr>
<tr><td></td><td>Letters, digits, "-" and "_". The forum is created in the installation directory, or give a full directory path whose last part is the name.</td></tr>
<tr><td>Web alias</td><td><input type="text" name="forumwebalias" size="40"></td></tr>
<tr><td></td><td>The forum is then reached at /<i>alias</i>/keldrix.asp.</td></tr>
</table>
<p><input type="submit" value="Create the forum"> <a href="kdnewfrm.asp">Back to the forums</a></p>
</form>
</body></html>
', 10, 'New forum: creation form', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_forumadded]',
'<html><head><title>KELDRIX - Creating the forum</title><link rel="stylesheet" href="keldrix.css"></head><body>
<h1>Creating the forum</h1>
', 10, 'New forum: start of the creation progress page', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_checkinstallparameters]',
'<BR><B>Checking the installation parameters...</B> ', 10, 'New forum: heading of step 1', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_createforumdirectories]',
'<BR><B>Creating the forum directories...</B> ', 10, 'New forum: heading of step 2', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_createregistryentries]',
'<BR><B>Creating the registry entries...</B> ', 10, 'New forum: heading of step 3', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[info_createvirtualdirectory]',
'<BR><B>Creating the web alias...</B> ', 10, 'New forum: heading of step 4', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[view_twoframes]',
'<html><head><title>KELDRIX</title></head>
<frameset cols="30%,70%">
<frame name="kdxleft" src="[serverpath]?Action=2502&fid=1&ForumView=2">
<frame name="kdxtopright" src="[serverpath]?Action=2506&fid=1&ForumView=2">
<noframes><body><a href="[serverpath]?Action=2506&fid=1&ForumView=1">Open the forum without frames</a></body></noframes>
</frameset>
</html>
', 1, 'Forum view with two frames', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[view_threeframes]',
'<html><head><title>KELDRIX</title></head>
<frameset cols="30%,70%">
<frame name="kdxleft" src="[serverpath]?Action=2502&fid=1&ForumView=3">
<frameset rows="45%,55%">
<frame name="kdxtopright" src="[serverpath]?Action=2506&fid=1&ForumView=3">
<frame name="kdxbottomright" src="about:blank">
</frameset>
<noframes><body><a href="[serverpath]?Action=2506&fid=1&ForumView=1">Open the forum without frames</a></body></noframes>
</frameset>
</html>
', 1, 'Forum view with three frames', 1);
