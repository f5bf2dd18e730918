Set x = Me
