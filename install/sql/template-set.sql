-- A template set is a look, not a forum: its scheme keeps the pages, fragments, icons and
-- layouts of the seed and drops the id counters and the forum's own settings, so importing
-- it never resets a forum's ids, mail server or registration rule.
DELETE FROM KDXTConfigs WHERE Name IN ('[idlastfolderadded]', '[idlastmessageadded]',
    '[changecounter]', '[datacounter]',
    '[users_autoacceptnewusers]', '[email_servername]', '[email_senderemail]',
    '[email_isenablenotification]');
