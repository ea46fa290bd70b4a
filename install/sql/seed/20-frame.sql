-- Frame: the head and the bars every page shares, the error page, the administration home
-- page, the forum view setting and the paging bar with its two links.

-- What every page's head holds besides its title: the character set, the phone viewport, the
-- stylesheet and the icon.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[html_head]',
'<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="keldrix.css"><link rel="icon" href="favicon.svg" type="image/svg+xml">', 100, 'Start of the head of every page (stylesheet, viewport, icon)', 0);

-- The bar of the administration pages, with the navigation among its areas.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[html_adminbar]',
'<header class="kdxbar kdxadminbar"><a class="kdxbrand" href="kdxadmin.asp">KELDRIX administration</a><form class="kdxsearch" method="get" action="kdxadmin.asp" role="search"><input type="hidden" name="Action" value="2950"><input type="search" name="ValueToSearch" value="[valuetosearch]" placeholder="Search messages" aria-label="Search messages"> <button type="submit">Search</button></form><span class="kdxuser">[userconnectedloginname] &middot; <a href="keldrix.asp">Back to the forum</a></span></header>
<nav class="kdxareas" aria-label="Administration areas"><a href="kdxadmin.asp?Action=4000">Users</a><a href="kdxadmin.asp?Action=3500">Groups</a><a href="kdxadmin.asp?Action=2505">Folders and rights</a><a href="kdxadmin.asp?Action=2560">Moderation</a><a href="kdxadmin.asp?Action=6000">Filter</a><a href="kdxadmin.asp?Action=6500">Subscriptions</a><a href="kdxadmin.asp?Action=7000">Archive</a><a href="kdxadmin.asp?Action=2080">Tags and templates</a><a href="kdxadmin.asp?Action=1500">Databases</a></nav>', 100, 'Bar and navigation at the top of the administration pages', 0);

-- The error page gets no request tokens: its links are plain page names. Its headline says
-- in a sentence what went wrong; the failure's own text and numbers follow.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_erroroccured]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>The action failed - KELDRIX</title></head><body>
<header class="kdxbar"><a class="kdxbrand" href="keldrix.asp">KELDRIX</a></header>
<main class="kdxpage">
<h1>[info_errorheadline]</h1>
<div class="kdxerrorbox" role="alert">
<p>An error occured while the forum carried out your request:</p>
<p class="kdxerrtext">[info_errortext]</p>
</div>
<div class="kdxerrnum">The message with its error numbers:
<p>[info_errorcode]</p>
</div>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="javascript:history.back()">Back</a> <a class="kdxbutton" href="keldrix.asp">Forum</a>[ifadmin] <a class="kdxbutton" href="kdxadmin.asp">Administration</a>[endifadmin]</p>
</main>
</body></html>
', 1, 'Error page', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_keldrixadmin]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Administration - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Administration</h1>
<p class="kdxdescription">Signed in as <strong>[userconnectedloginname]</strong>.</p>
<div class="kdxcards">
<section class="kdxcard"><h2>Members</h2>
<ul class="kdxmenu">
<li><a href="kdxadmin.asp?Action=4000">Users</a></li>
<li><a href="kdxadmin.asp?Action=4100">Users waiting for approval</a></li>
<li><a href="kdxadmin.asp?Action=3500">Groups</a></li>
</ul></section>
<section class="kdxcard"><h2>Discussions</h2>
<ul class="kdxmenu">
<li><a href="kdxadmin.asp?Action=2505">Folders and their rights</a></li>
<li><a href="kdxadmin.asp?Action=2502&FVT=2">Outline of the folders</a></li>
<li><a href="kdxadmin.asp?Action=2560">Moderation queue</a></li>
<li><a href="kdxadmin.asp?Action=6000">Forbidden words</a></li>
<li><a href="kdxadmin.asp?Action=6500">E-mail subscriptions</a></li>
<li><a href="kdxadmin.asp?Action=7000">Archive old threads</a></li>
</ul></section>
<section class="kdxcard"><h2>Forum</h2>
<ul class="kdxmenu">
<li><a href="kdxadmin.asp?Action=2000">Tags and templates</a></li>
<li><a href="kdxadmin.asp?Action=2060">Template sets</a></li>
<li><a href="kdxadmin.asp?Action=1500">Databases</a></li>
<li><a href="keldrix.asp">Back to the forum</a></li>
</ul></section>
</div>
</main>
</body></html>
', 10, 'Administration home page', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_forum]',
'[view_frameless]', 1, 'Forum view: [view_frameless], [view_twoframes] or [view_threeframes]', 0);

-- The paging links keep the page's view types and open paths, the search text (URL-encoded)
-- and the folder or tag the page is about ("[pagekeys]"); the group or user of a member list
-- follows the start row.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_filterrange]',
'<nav class="kdxpaging" aria-label="Pages">[do_filterrangeprevious] [do_filterrangenext]</nav>', 2, 'Paging bar', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_filterrangeprevious]',
'<a href="[serverpath]?Action=[actionid]&iAction=[initialaction]&frm=[recordtostartwith]&st=[sorttable]&sb=[sortby]&so=[sortorder]&fte=[foldertoexpand]&mte=[messagetoexpand]&ValueToSearch=[valuetosearchurl]&FVT=[fviewtype]&MVT=[mviewtype][pagekeys]">&laquo; Previous</a>', 2, 'Paging bar: link to the previous page', 0);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_filterrangenext]',
'<a href="[serverpath]?Action=[actionid]&iAction=[initialaction]&frm=[recordtostartwith]&st=[sorttable]&sb=[sortby]&so=[sortorder]&fte=[foldertoexpand]&mte=[messagetoexpand]&ValueToSearch=[valuetosearchurl]&FVT=[fviewtype]&MVT=[mviewtype][pagekeys]">Next &raquo;</a>', 2, 'Paging bar: link to the next page', 0);
