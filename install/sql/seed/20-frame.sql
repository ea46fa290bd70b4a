-- Frame: the error page, the administration home page, the forum view setting and the
-- paging bar with its two links.

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_erroroccured]',
'<html><head><title>KELDRIX - Error</title></head><body>
<h1>An error occured</h1>
<p>[info_errorcode]</p>
<p><a href="javascript:history.back()">Back</a></p>
</body></html>
', 1, 'Error page', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_keldrixadmin]',
'<html><head><title>KELDRIX - Administration</title></head><body>
<h1>KELDRIX administration</h1>
<p>Signed in as [userconnectedloginname]. <a href="keldrix.asp">Forum</a></p>
<h2>Members</h2>
<ul>
<li><a href="kdxadmin.asp?Action=4000">Users</a></li>
<li><a href="kdxadmin.asp?Action=4100">Users waiting for approval</a></li>
<li><a href="kdxadmin.asp?Action=3500">Groups</a></li>
</ul>
<h2>Discussions</h2>
<ul>
<li><a href="kdxadmin.asp?Action=2502">Folders</a></li>
<li><a href="kdxadmin.asp?Action=2560">Moderation queue</a></li>
<li><a href="kdxadmin.asp?Action=6000">Forbidden words</a></li>
<li><a href="kdxadmin.asp?Action=6500">E-mail subscriptions</a></li>
<li><a href="kdxadmin.asp?Action=7000">Archive old threads</a></li>
</ul>
<h2>Forum</h2>
<ul>
<li><a href="kdxadmin.asp?Action=2000">Tags and templates</a></li>
<li><a href="kdxadmin.asp?Action=2060">Template sets</a></li>
<li><a href="kdxadmin.asp?Action=1500">Databases</a></li>
</ul>
</body></html>
', 10, 'Administration home page', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_forum]',
'[view_frameless]', 1, 'Forum view: [view_frameless], [view_twoframes] or [view_threeframes]', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_filterrange]',
'<p class="kdxpaging">[do_filterrangeprevious] [do_filterrangenext]</p>', 2, 'Paging bar', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_filterrangeprevious]',
'<a href="[serverpath]?Action=[actionid]&iAction=[initialaction]&frm=[recordtostartwith]&st=[sorttable]&sb=[sortby]&so=[sortorder]&fte=[foldertoexpand]&mte=[messagetoexpand]&ValueToSearch=[valuetosearch]">&laquo; Previous</a>', 2, 'Paging bar: link to the previous page', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_filterrangenext]',
'<a href="[serverpath]?Action=[actionid]&iAction=[initialaction]&frm=[recordtostartwith]&st=[sorttable]&sb=[sortby]&so=[sortorder]&fte=[foldertoexpand]&mte=[messagetoexpand]&ValueToSearch=[valuetosearch]">Next &raquo;</a>', 2, 'Paging bar: link to the next page', 0);
